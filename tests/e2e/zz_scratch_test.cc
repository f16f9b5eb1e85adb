#include <gtest/gtest.h>
#include <signal.h>
#include <thread>
#include "support/sandbox.h"
TEST(Scratch, Licence) {
    std::string binary;
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919 + 13) % 255 + 1);
    std::string big(10 * 1024 * 1024, 'L');
    for (size_t i = 80; i < big.size(); i += 81) big[i] = '\n';
    std::vector<std::pair<std::string, std::string>> cases = {
        {"binary", binary},
        {"big", big},
        {"zero", std::string("Before zero\n\0After zero\n", 25)},
        {"utf8", "Bad \xff\xfe bytes \xc3\x28 here\n\xe2\x82 end\n"},
        {"esc", "Esc \x1b[2J\x1b[H\x1b]0;T\x07 text\n"},
    };
    for (auto& [name, content] : cases) {
        sandbox::Sandbox box;
        box.supported_host();
        box.write_tree_file("LICENSE", content);
        sandbox::Screen s(box, {});
        ASSERT_TRUE(s.wait_for("Welcome to")) << s.capture();
        s.keys({"Enter"});
        bool up = s.wait_for("Decline");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        printf("== %s %d\n%s\n", name.c_str(), up, s.capture().c_str());
        s.keys({"Enter"});
        auto rc = s.wait_exit();
        printf("rc %d\n", rc ? *rc : -99);
    }
}
