/** Demo tools of the launcher: each is started through a launcher copy of its name. */
module com.corvane.tools.demo {
    requires com.corvane.tools.launcher;

    provides com.corvane.tools.launcher.Tool with
            com.corvane.tools.demo.Hello,
            com.corvane.tools.demo.EchoArgs,
            com.corvane.tools.demo.ExitWith,
            com.corvane.tools.demo.VmInfo;
}
