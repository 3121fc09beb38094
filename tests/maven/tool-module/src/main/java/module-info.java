module com.corvane.examples.shout {
    requires com.corvane.tools.launcher;
    requires org.apache.commons.lang3;

    provides com.corvane.tools.launcher.Tool with com.corvane.examples.shout.Shout;
}
