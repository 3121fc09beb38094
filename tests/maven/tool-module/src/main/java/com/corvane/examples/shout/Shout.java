package com.corvane.examples.shout;

import com.corvane.tools.launcher.Tool;
import org.apache.commons.lang3.StringUtils;

/** shout WORD...: the words in capitals, joined by one space, then the mark. */
public final class Shout implements Tool {

    @Override
    public String name() {
        return "shout";
    }

    @Override
    public int run(String[] args) {
        System.out.println(StringUtils.upperCase(StringUtils.join(args, ' ')) + System.getProperty("shout.mark", ""));
        return args.length == 0 ? 3 : 0;
    }
}
