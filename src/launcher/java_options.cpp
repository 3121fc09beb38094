// JDK_JAVA_OPTIONS, read as the JDK's java launcher reads it: the variable's
// text split at white space, single and double quotes joining what they
// enclose, each @file argument replaced by the arguments of that file (in
// the grammar of java's argument files), until an argument
// --disable-@files; and the java launcher's refusals: an option that ends
// the launcher's options (-jar, -m, --module, --module=..., --dry-run, the
// help and version options) and a main class, a word that is not the value
// of an option before it.
//
// Each argument is kept as "-J<argument>" in the fixed text of JavaOptions:
// the JDK launcher library puts the -J arguments of the vector first among
// what it parses, so they stand where java puts the variable's arguments,
// before the options of the tool's own command line.
#include "launcher.h"
#include "messages.h"
#include "platform.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

// The options of the java launcher that take their value as the next
// argument: the word behind one is its value, not a main class.
const char* const WHITE_SPACE_OPTIONS[] = {
    "--module-path", "-p",          "--upgrade-module-path", "--add-modules",
    "--enable-native-access",       "--limit-modules",       "--add-exports",
    "--add-opens",   "--add-reads", "--patch-module",        "-classpath",
    "-cp",           "--class-path", "--describe-module",    "-d",
    "--source",
};

// Options that end the java launcher's own options: refused in the variable.
const char* const TERMINAL_OPTIONS[] = {
    "-jar",   "-m",          "--module",     "--dry-run",   "-h",           "-?",
    "-help",  "--help",      "-X",           "--help-extra", "-version",    "--version",
    "-fullversion", "--full-version",
};

int is_white_space_option(const char* argument) {
    for (const char* option : WHITE_SPACE_OPTIONS) {
        if (strcmp(argument, option) == 0) {
            return 1;
        }
    }
    return 0;
}

int is_terminal_option(const char* argument) {
    for (const char* option : TERMINAL_OPTIONS) {
        if (strcmp(argument, option) == 0) {
            return 1;
        }
    }
    return strncmp(argument, "--module=", 9) == 0;
}

// What the arguments so far say about the next one.
struct ArgumentState {
    int expecting_value;    // the last one was a white-space option
    int main_class;         // a main class was named
    int expansion_stopped;  // --disable-@files was given
};

// The java launcher's look at each argument, in order.
void look_at_argument(ArgumentState* state, const char* argument) {
    if (argument[0] == '-') {
        state->expecting_value = 0;
        if (is_white_space_option(argument)) {
            // -m and --module name what runs: their value is no option's.
            state->expecting_value = strcmp(argument, "-m") != 0 &&
                                     strcmp(argument, "--module") != 0;
        } else if (strcmp(argument, "--disable-@files") == 0) {
            state->expansion_stopped = 1;
        } else if (strncmp(argument, "--module=", 9) == 0) {
            state->main_class = 1;
        }
        return;
    }
    if (!state->expecting_value) {
        state->main_class = 1;
    }
    state->expecting_value = 0;
}

// The argument being formed at the end of the text, behind its "-J".
struct ArgumentText {
    const char* tool_name;
    JavaOptions* options;
    size_t held;    // bytes of the text that finished arguments take
    size_t length;  // of the argument being formed
    int overflow;
};

// A refusal, after the note that java prints before it reads the variable.
void refuse(const ArgumentText* text, const char* format, ...) LAUNCHER_PRINTF_FORMAT(2, 3);

void refuse(const ArgumentText* text, const char* format, ...) {
    print_message(MSG_JAVA_OPTIONS_NOTE, JAVA_OPTIONS_VARIABLE, text->options->value);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fflush(stderr);
}

void append_text(ArgumentText* text, const char* bytes, size_t count) {
    // Room for "-J", what is there, the new bytes and the zero.
    if (text->overflow || text->held + 2 + text->length + count + 1 > JAVA_OPTIONS_TEXT_SIZE) {
        text->overflow = 1;
        return;
    }
    memcpy(text->options->text + text->held + 2 + text->length, bytes, count);
    text->length += count;
}

// Ends the argument being formed and counts it; returns it without its "-J",
// or null after the message of the limit it passes.
const char* finish_argument(ArgumentText* text) {
    JavaOptions* options = text->options;
    if (text->overflow) {
        refuse(text, MSG_JAVA_OPTIONS_TOO_LONG, text->tool_name, JAVA_OPTIONS_VARIABLE,
                      JAVA_OPTIONS_TEXT_SIZE);
        return NULL;
    }
    if (options->count == JAVA_OPTIONS_ARGUMENT_COUNT) {
        refuse(text, MSG_JAVA_OPTIONS_TOO_MANY, text->tool_name, JAVA_OPTIONS_VARIABLE,
                      JAVA_OPTIONS_ARGUMENT_COUNT);
        return NULL;
    }
    char* argument = options->text + text->held;
    argument[0] = '-';
    argument[1] = 'J';
    argument[2 + text->length] = '\0';
    options->argument[options->count++] = argument;
    text->held += 2 + text->length + 1;
    text->length = 0;
    return argument + 2;
}

// ----- Argument files ----------------------------------------------------------
// The grammar of java's argument files: arguments apart at blanks, tabs, form
// feeds and line ends; '#' outside quotes starts a comment to the line's end;
// inside single or double quotes blanks stay, a backslash escapes the next
// character (\n, \r, \t, \f as those) and a backslash before a line end
// joins the next line without its leading white space; an open quote ends
// with the line. Its quirks are the JDK's too: a '#' after unquoted text
// drops that text, and text quoted before a comment begins the next argument.

enum FileState {
    File_FindNext,
    File_InComment,
    File_InQuote,
    File_InEscape,
    File_SkipLeadingBlanks,
    File_InToken,
};

struct FileScan {
    const char* at;
    const char* end;
    int state;  // FileState
    char quote;
};

int is_file_blank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

// Adds the next argument's text to `text`; 1 when an argument is complete,
// 0 at the end of the file (a last argument may then be left formed).
int scan_file_argument(FileScan* scan, ArgumentText* text) {
    const char* anchor = scan->at;
    const char* at = scan->at;
    for (; at < scan->end; at++) {
        char c = *at;
        if (scan->state == File_FindNext || scan->state == File_SkipLeadingBlanks) {
            while (is_file_blank(c)) {
                if (++at >= scan->end) {
                    scan->at = at;
                    return 0;
                }
                c = *at;
            }
            scan->state = scan->state == File_FindNext ? File_InToken : File_InQuote;
            anchor = at;
        } else if (scan->state == File_InEscape) {
            if (c == '\n' || c == '\r') {
                scan->state = File_SkipLeadingBlanks;
            } else {
                char escaped = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c == 'f' ? '\f' : c;
                append_text(text, &escaped, 1);
                scan->state = File_InQuote;
            }
            anchor = at + 1;
            continue;
        } else if (scan->state == File_InComment) {
            while (c != '\n' && c != '\r') {
                if (++at >= scan->end) {
                    scan->at = at;
                    return 0;
                }
                c = *at;
            }
            anchor = at + 1;
            scan->state = File_FindNext;
            continue;
        }
        switch (c) {
        case ' ':
        case '\t':
        case '\f':
            if (scan->state == File_InQuote) {
                continue;
            }
            // fall through
        case '\n':
        case '\r':
            append_text(text, anchor, (size_t)(at - anchor));
            scan->at = at + 1;
            scan->state = File_FindNext;
            return 1;
        case '#':
            if (scan->state == File_InQuote) {
                continue;
            }
            scan->state = File_InComment;
            anchor = at + 1;
            break;
        case '\\':
            if (scan->state != File_InQuote) {
                continue;
            }
            append_text(text, anchor, (size_t)(at - anchor));
            scan->state = File_InEscape;
            anchor = at + 1;
            break;
        case '\'':
        case '"':
            if (scan->state == File_InQuote && scan->quote != c) {
                continue;
            }
            append_text(text, anchor, (size_t)(at - anchor));
            anchor = at + 1;
            if (scan->state == File_InToken) {
                scan->quote = c;
                scan->state = File_InQuote;
            } else {
                scan->state = File_InToken;
            }
            break;
        default:
            break;
        }
    }
    if (scan->state == File_InToken || scan->state == File_InQuote) {
        append_text(text, anchor, (size_t)(at - anchor));
    }
    scan->at = at;
    return 0;
}

// The arguments of the argument file `name` (the variable's "@name" is
// `shown`), each looked at and added; 0 after a message.
int expand_argument_file(ArgumentText* text, ArgumentState* state, const char* name,
                         const char* shown) {
    JavaOptions* options = text->options;
    const char* tool_name = text->tool_name;
    int not_regular = 0;
    FILE* file = platform_open_regular_file(name, &not_regular);
    if (file == NULL) {
        refuse(text, MSG_JAVA_OPTIONS_FILE_OPEN, tool_name, name, JAVA_OPTIONS_VARIABLE,
                      not_regular ? ARGS_NOT_REGULAR_FILE : strerror(errno));
        return 0;
    }
    // Read once, whole, and never more than the buffer holds.
    size_t size = fread(options->file, 1, sizeof options->file, file);
    int read_error = ferror(file);
    int more = size == sizeof options->file && fgetc(file) != EOF;
    fclose(file);
    if (read_error) {
        refuse(text, MSG_JAVA_OPTIONS_FILE_OPEN, tool_name, name, JAVA_OPTIONS_VARIABLE,
                      "read error");
        return 0;
    }
    if (more) {
        refuse(text, MSG_JAVA_OPTIONS_FILE_TOO_LONG, tool_name, name, JAVA_OPTIONS_VARIABLE,
                      JAVA_OPTIONS_FILE_SIZE);
        return 0;
    }
    int first = options->count;
    FileScan scan = {options->file, options->file + size, File_FindNext, '"'};
    for (;;) {
        int complete = scan_file_argument(&scan, text);
        if (!complete && !((scan.state == File_InToken || scan.state == File_InQuote) &&
                           text->length > 0)) {
            break;
        }
        const char* argument = finish_argument(text);
        if (argument == NULL) {
            return 0;
        }
        look_at_argument(state, argument);
        if (!complete) {
            break;
        }
    }
    // Every argument of the file is looked at before any is refused.
    for (int i = first; i < options->count; i++) {
        if (is_terminal_option(options->argument[i] + 2)) {
            refuse(text, MSG_JAVA_OPTIONS_NOT_ALLOWED_IN_FILE, tool_name,
                          options->argument[i] + 2, shown, JAVA_OPTIONS_VARIABLE);
            return 0;
        }
    }
    return 1;
}

// One argument of the variable itself, formed in the text: looked at, an
// @file expanded, the refusals applied. 0 after a message.
int take_variable_argument(ArgumentText* text, ArgumentState* state) {
    JavaOptions* options = text->options;
    const char* argument = finish_argument(text);
    if (argument == NULL) {
        return 0;
    }
    if (!state->expansion_stopped && argument[0] == '@' && argument[1] != '\0') {
        if (argument[1] == '@') {
            // "@@x" is the argument "@x".
            char* kept = options->text + (argument - options->text);
            memmove(kept, kept + 1, strlen(kept + 1) + 1);
            text->held--;
            look_at_argument(state, argument);
            if (is_terminal_option(argument)) {
                refuse(text, MSG_JAVA_OPTIONS_NOT_ALLOWED_IN_FILE, text->tool_name, argument,
                              argument, JAVA_OPTIONS_VARIABLE);
                return 0;
            }
        } else {
            // The file's arguments take the place of "@file".
            char shown[PATH_TEXT_SIZE];
            int length = format_text(shown, sizeof shown, "%s", argument);
            options->count--;
            text->held = (size_t)(argument - 2 - options->text);
            if (length < 1 || length >= (int)sizeof shown) {
                refuse(text, MSG_JAVA_OPTIONS_FILE_OPEN, text->tool_name, argument + 1,
                              JAVA_OPTIONS_VARIABLE, strerror(ENAMETOOLONG));
                return 0;
            }
            if (!expand_argument_file(text, state, shown + 1, shown)) {
                return 0;
            }
        }
    } else {
        look_at_argument(state, argument);
        if (is_terminal_option(argument)) {
            refuse(text, MSG_JAVA_OPTIONS_NOT_ALLOWED, text->tool_name, argument,
                          JAVA_OPTIONS_VARIABLE);
            return 0;
        }
    }
    // A main class may come from an argument file as well.
    if (state->main_class) {
        refuse(text, MSG_JAVA_OPTIONS_MAIN_CLASS, text->tool_name, JAVA_OPTIONS_VARIABLE);
        return 0;
    }
    return 1;
}

int read_variable(const char* tool_name, const char* value, JavaOptions* options) {
    ArgumentText text = {tool_name, options, 0, 0, 0};
    ArgumentState state = {0, 0, 0};
    const char* at = value;
    while (*at != '\0') {
        while (*at != '\0' && isspace((unsigned char)*at)) {
            at++;
        }
        if (*at == '\0') {
            break;
        }
        while (*at != '\0' && !isspace((unsigned char)*at)) {
            if (*at == '"' || *at == '\'') {
                char quote = *at++;
                const char* start = at;
                while (*at != quote && *at != '\0') {
                    at++;
                }
                if (*at == '\0') {
                    refuse(&text, MSG_JAVA_OPTIONS_UNMATCHED_QUOTE, tool_name,
                                   JAVA_OPTIONS_VARIABLE);
                    return 0;
                }
                append_text(&text, start, (size_t)(at - start));
                at++;
            } else {
                append_text(&text, at, 1);
                at++;
            }
        }
        if (!take_variable_argument(&text, &state)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

int read_java_options(const char* tool_name, const char* value, JavaOptions* options) {
    options->value = value;
    options->count = 0;
    if (value == NULL) {
        return 1;
    }
    if (!read_variable(tool_name, value, options)) {
        options->count = 0;
        return 0;
    }
    return 1;
}

void print_java_options_note(const JavaOptions* options) {
    if (options->value != NULL) {
        print_message(MSG_JAVA_OPTIONS_NOTE, JAVA_OPTIONS_VARIABLE, options->value);
    }
}
