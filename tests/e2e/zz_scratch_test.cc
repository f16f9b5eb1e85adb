/*
 * Runs the installer on a small, a large and a "dumb" terminal and prints its screens, exit status
 * and log for a reader to judge, asserting nothing itself.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <thread>
#include "support/sandbox.h"
TEST(Scratch, Term) {
    struct C { int c, r; std::string term; };
    for (C c : {C{40, 10, "xterm"}, C{200, 60, "xterm"}, C{80, 24, "dumb"}}) {
        // A fresh sandbox per case, so the log printed last holds this run alone.
        sandbox::Sandbox box;
        box.supported_host();
        sandbox::RunOptions o; o.keep_pane = true; o.env["TERM"] = c.term;
        sandbox::Screen s(box, {}, c.c, c.r, o);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        printf("== %dx%d %s\n%s\n", c.c, c.r, c.term.c_str(), s.capture().c_str());
        s.keys({"Enter"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        printf("%s\n", s.capture().c_str());
        s.keys({"BTab", "Enter"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        printf("%s\n", s.capture().c_str());
        s.keys({"Enter"});
        // Without a status, -99 is printed, outside the 0 to 255 of real exit statuses.
        auto rc = s.wait_exit(std::chrono::seconds(3));
        printf("rc %d\n%s\n", rc ? *rc : -99, box.log().c_str());
    }
}
