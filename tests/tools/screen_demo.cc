// Opens one of the installer's screens, chosen by the arguments, through the installer's own
// functions, and prints what the function returned once the screens are closed:
//
//   screen_demo [FLAG] choice FILE [TITLE]              scrChoise with the text of FILE
//   screen_demo [FLAG] retry FILE                       scrChoiseRetry with the text of FILE
//   screen_demo [FLAG] message FILE                     show_message2 with the text of FILE
//   screen_demo [FLAG] dialog FILE                      baseDialog: the text of FILE, " Exit "
//   screen_demo [FLAG] agreement FILE DEF_BUTT MODE     scrAgreement
//   screen_demo [FLAG] license                          license_agreement_show
//   screen_demo [FLAG] list [DEF [NAME ID]...]          scrSelectAction
//   screen_demo [FLAG] finish ACTION SHOW_REBOOT REBOOT_DEFAULT    show_finish_screen
//   screen_demo [FLAG] scale VALUE...     the screen's progress sink: the upgrade's scale,
//                                         then each VALUE, drawn at once, per key press
//   screen_demo [FLAG] status LENGTH      winStatus(50, 5) with a text of LENGTH characters
//   screen_demo [FLAG] simple [TITLE]     winSimpleProgress
//
// The screen is opened as the installer opens it, unless FLAG is --unattended. With the FLAG
// --hold the screen stays up after the function returned, until a key is pressed, so a test
// can see that nothing of its windows is left. The last line on standard output is "result: "
// and the function's result.
#include <newt.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/i18n.h"
#include "common/install_action.h"
#include "common/product.h"
#include "common/run_state.h"
#include "flow/license_agreement.h"
#include "screens/action_list.h"
#include "screens/agreement.h"
#include "screens/choice.h"
#include "screens/console_level.h"
#include "screens/dialogs.h"
#include "screens/exit.h"
#include "screens/finish.h"
#include "screens/progress_windows.h"
#include "screens/screen_mode.h"
#include "screens/terminal_size.h"

namespace {

[[noreturn]] void usage() {
    if (innewt) {
        newtFinished();
    }
    (void)fprintf(stderr,
                  "usage: screen_demo [--unattended|--hold] choice FILE [TITLE] | retry FILE | "
                  "message FILE | dialog FILE | agreement FILE DEF_BUTT MODE | license | "
                  "list [DEF [NAME ID]...] | finish ACTION SHOW_REBOOT REBOOT_DEFAULT | "
                  "scale VALUE... | status LENGTH | simple [TITLE]\n");
    exit(2);
}

int number(const char* text) {
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0') {
        usage();
    }
    return static_cast<int>(value);
}

// Opened in the installer's order.
void open_screen() {
    setup_console_level();
    if (newtInit() != 0) {
        (void)fprintf(stderr, "screen_demo: newtInit failed\n");
        exit(1);
    }
    newtCls();
    watch_terminal_size();
    innewt = 1;
    show_header();
}

// "w0001 w0002 ..." cut to `length` characters, so a test can tell the wrapped lines apart.
std::string numbered_words(int length) {
    std::string text;
    for (int i = 1; static_cast<int>(text.size()) < length; ++i) {
        char word[16];
        (void)snprintf(word, sizeof word, "w%04d ", i % 10000);
        text += word;
    }
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string file_text(const char* path) {
    std::string text;
    FILE* file = fopen(path, "re");
    if (file == nullptr) {
        usage();
    }
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, file)) > 0;) {
        text.append(buf, n);
    }
    (void)fclose(file);
    return text;
}

std::string run(const std::vector<const char*>& args) {
    const std::string command = args.empty() ? "" : args[0];
    const size_t given = args.size() - (args.empty() ? 0 : 1);
    if (command == "choice" && (given == 1 || given == 2)) {
        return std::to_string(
            scrChoise(given == 2 ? args[2] : "Question", file_text(args[1]).c_str(), 1, 0));
    }
    if (command == "retry" && given == 1) {
        return std::to_string(scrChoiseRetry("Error", file_text(args[1]).c_str(), 1));
    }
    if (command == "message" && given == 1) {
        show_message2(file_text(args[1]).c_str(), "Ok", "Components installation");
        return "done";
    }
    if (command == "dialog" && given == 1) {
        return std::to_string(baseDialog("Error", file_text(args[1]).c_str(), nullptr, nullptr,
                                         _(" Exit "), nullptr, 0));
    }
    if (command == "agreement" && given == 3) {
        return std::to_string(scrAgreement(_("License Agreement"), number(args[2]), args[1],
                                           static_cast<AGRT_MODE>(number(args[3]))));
    }
    if (command == "license" && given == 0) {
        return std::to_string(license_agreement_show());
    }
    if (command == "list" && (given == 0 || given % 2 == 1)) {
        // Without names, the installer's own list: "Upgrade" 1, "Remove" 2.
        std::vector<list_s> list = {{"Upgrade", 1}, {"Remove", 2}};
        if (given > 1) {
            list.clear();
            for (size_t i = 2; i + 1 < args.size(); i += 2) {
                list.push_back({args[i], number(args[i + 1])});
            }
        }
        list.push_back({nullptr, 0});
        int def = given > 0 ? number(args[1]) : 0;
        return std::to_string(scrSelectAction(
            "Upgrade components", "Please select action to perform: ", list.data(), def));
    }
    if (command == "finish" && given == 3) {
        return std::to_string(show_finish_screen(static_cast<installAction>(number(args[1])),
                                                 number(args[2]), number(args[3])));
    }
    if (command == "scale" && given > 0 && innewt) {
        ScaleProgress scale;
        scale.phase_started(ACTION_UPGRADE);
        for (size_t i = 1; i < args.size(); ++i) {
            scale.progress_moved(number(args[i]));
            scale.output_ended();
            newtWaitForKey();
        }
        scale.phase_ended();
        return "done";
    }
    if (command == "status" && given == 1 && innewt) {
        std::string text = numbered_words(number(args[1]));
        winStatus(50, 5, nullptr, "%s", text.c_str());
        newtWaitForKey();
        winStatusStop();
        return "done";
    }
    if (command == "simple" && given <= 1) {
        progWinData* handle = winSimpleProgress(given == 1 ? args[1] : nullptr);
        if (innewt) {
            newtWaitForKey();
        }
        std::string result = handle != nullptr ? "handle" : "null";
        free(handle);  // as the back-end run releases it
        return result;
    }
    usage();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> args(argv + 1, argv + argc);
    bool unattended_run = !args.empty() && strcmp(args[0], "--unattended") == 0;
    bool hold = !args.empty() && strcmp(args[0], "--hold") == 0;
    if (unattended_run || hold) {
        args.erase(args.begin());
    }
    (void)setlocale(LC_ALL, "");
    (void)textdomain("install");
    log_path = const_cast<char*>(kDefaultLogPath);
    if (!unattended_run) {
        open_screen();
    }
    std::string result;
    try {
        result = run(args);
    } catch (const RunEnd& end) {
        return end.status();  // as the installer's own run ends
    }
    if (innewt && hold) {
        newtRefresh();
        newtWaitForKey();
    }
    if (innewt) {
        newtFinished();
        restore_console_level();
    }
    (void)printf("result: %s\n", result.c_str());
    return 0;
}
