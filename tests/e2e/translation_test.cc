// The installer in German (LANG=de_DE.UTF-8, the tree's resources/de catalogue) in a real
// terminal of 80x24: every window shows its German title, text and buttons whole, the run
// completes, and the command-line answers are German too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "e2e/flow_fixtures.h"
#include "e2e/screen_demo_fixture.h"

namespace {

using namespace flow;
using sandbox::at;
using sandbox::RunOptions;
using sandbox::Sandbox;
using sandbox::Screen;

const char* const kHeader =
    "Tembrel Ferrant for Containers 6.9 Installationsprogramm - (c) Tembrel";
const char* const kHelpLine = "  <Tab> wechselt zwischen Elementen  |  <Leertaste> wählt aus";
const char* const kWelcomeTitle = "Installation von Tembrel Ferrant for Containers";
const char* const kWelcome =
    "Willkommen bei Tembrel Ferrant for Containers!\n\nDieses Programm installiert Tembrel "
    "Ferrant for Containers, mit dem Sie einen Tembrel-Container in eine virtuelle "
    "Tembrel-Maschine migrieren.\n\nKlicken Sie auf „Weiter“, um die Installation zu starten.\n"
    "Mit „Abbrechen“ beenden Sie die Installation jederzeit.";
const char* const kConfirm = "Möchten Sie wirklich abbrechen?";
const char* const kActions = "Bitte wählen Sie die auszuführende Aktion:";
const char* const kSELinux =
    "SELinux wurde erkannt. Es kann die ordnungsgemäße Funktion dieser Software verhindern.\n"
    "Zur Abhilfe können Sie SELinux deaktivieren oder in den Modus „permissive“ schalten.";
const char* const kQuestion =
    "Bevor Sie fortfahren können, müssen die folgenden Komponenten installiert werden:\n"
    "- libfoo\n- libopt\nMöchten Sie sie jetzt installieren?";
const char* const kSpinner = "Bitte warten Sie, während der Download läuft";
const char* const kNotice =
    "Tembrel Ferrant for Containers wurde erfolgreich installiert. Es wird jedoch empfohlen, "
    "auch die folgenden Pakete zu installieren:\n- libopt";
const char* const kRetry =
    "Die erforderlichen Pakete konnten nicht installiert werden, weil bereits eine andere "
    "Paketverwaltung ausgeführt wird. Sie können es erneut versuchen oder die Installation "
    "abbrechen.";
const char* const kBackEndFailed =
    "Fehler bei der Konfiguration von Tembrel Ferrant for Containers. Weitere Informationen "
    "finden Sie in /var/log/tembrel-frt-agent.log.";

RunOptions german() {
    RunOptions options;
    options.env["LANG"] = "de_DE.UTF-8";
    options.env["LANGUAGE"] = "";
    options.env["LC_ALL"] = "";
    return options;
}

bool german_locale_available() {
    return system("locale -a 2>/dev/null | grep -qix 'de_DE.utf-\\{0,1\\}8'") == 0;
}

// The sandbox's tree gets the build's catalogues, where the installer looks for them.
void with_catalogues(const Sandbox& box) {
    std::filesystem::copy(INSTALL_TREE "/resources", box.tree() + "/resources",
                          std::filesystem::copy_options::recursive);
}

// The screen's words in reading order: frames, shadows and scroll marks become blanks and every
// run of blanks and line ends one blank, so a text reflowed over several rows reads as it was
// written.
std::string words(std::string text) {
    for (const char* mark : {"│", "┌", "┐", "└", "┘", "─", "┤", "├", "▒", "↑", "↓", "■", "\n"}) {
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            text.replace(at, strlen(mark), " ");
        }
    }
    std::istringstream in(text);
    std::string word;
    std::string flat;
    while (in >> word) {
        flat += (flat.empty() ? "" : " ") + word;
    }
    return flat;
}

// `text` stands on the screen with every word, none cut or left out.
::testing::AssertionResult shows_whole(const std::string& shot, const std::string& text) {
    if (words(shot).find(words(text)) != std::string::npos) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "not shown whole: \"" << text << "\"\n" << shot;
}

// A window titled `title`, with the whole title in its top frame.
::testing::AssertionResult titled(const std::string& shot, const std::string& title) {
    if (shot.find("┤ " + title + " ├") != std::string::npos) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no window titled \"" << title << "\"\n" << shot;
}

// The buttons labelled `labels` (with their own blanks) stand framed on one row, in this order,
// and the window's right frame follows them on that row: none is cut or pushed out.
::testing::AssertionResult buttons(const std::string& shot,
                                   const std::vector<std::string>& labels) {
    std::vector<std::string> pieces;
    for (const auto& label : labels) {
        pieces.push_back("│ " + label + " │");
    }
    pieces.push_back("│");
    std::istringstream rows(shot);
    std::string row;
    while (std::getline(rows, row)) {
        if (row.find(pieces.front()) != std::string::npos && in_order(row, pieces)) {
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure()
           << "no row with the buttons " << pieces.front() << "... inside the window\n"
           << shot;
}

// The root screen around every window: header on the first row, help line on the last.
void expect_root(const std::string& shot) {
    std::istringstream rows(shot);
    std::string first;
    std::getline(rows, first);
    EXPECT_EQ(0u, first.find(kHeader)) << shot;
    EXPECT_EQ(kHelpLine, sandbox::line_with(shot, "<Tab>")) << shot;
}

// Waits for `text` and returns the screen once two captures in a row agree, so that a window
// still being drawn is not taken for a cut one; a test failure when it does not come.
std::string shot_with(const Screen& screen, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + sandbox::kPatience;
    std::string last;
    for (;;) {
        std::string shot = screen.capture();
        if (shot.find(text) != std::string::npos && shot == last) {
            return shot;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "waiting for " << text << "\n" << shot;
            return shot;
        }
        last = shot;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

std::string hold_until(const std::string& name) {
    return "i=0; while [ ! -e \"$FIXTURE_DIR/" + name +
           "\" ] && [ $i -lt 6000 ]; do sleep 0.05; i=$((i + 1)); done\n";
}

void release(const Sandbox& box, const std::string& name) {
    ASSERT_EQ(0, system(("touch '" + box.dir() + "/" + name + "'").c_str()));
}

class TranslationTest : public sandbox::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!german_locale_available()) {
            if (sandbox::skip_is_failure()) {
                FAIL() << "needs the de_DE.UTF-8 locale (CI=true: a skip is a failure)";
            }
            GTEST_SKIP() << "needs the de_DE.UTF-8 locale (tests/run.sh generates it)";
        }
        with_catalogues(box_);
        box_.supported_host();
    }
    Sandbox box_;
};

TEST_F(TranslationTest, AWholeUpgradeInGermanFitsAt80x24) {
    box_.install_marker();
    box_.rc("check_selinux.sh", 0);
    packages_to_install(box_);
    box_.script("pm.sh--install", hold_until("pm-go"));
    box_.script("installer-cli", "printf '[ 40%%] Removing\\n'\n" + hold_until("run1"), 1);
    box_.script("installer-cli", "printf '[100%%] Finished\\n'\n" + hold_until("run2"), 2);
    Screen screen(box_, {}, 80, 24, german());

    std::string shot = shot_with(screen, "Willkommen bei");
    expect_root(shot);
    EXPECT_TRUE(titled(shot, kWelcomeTitle));
    EXPECT_TRUE(shows_whole(shot, kWelcome));
    EXPECT_TRUE(buttons(shot, {"Weiter >", "Abbrechen"}));
    screen.keys({"Tab", "Enter"});  // "Abbrechen", then back with " Nein "

    shot = shot_with(screen, kConfirm);
    EXPECT_TRUE(titled(shot, "Warnung"));
    EXPECT_TRUE(buttons(shot, {" Ja ", " Nein "}));
    screen.keys({"Enter"});
    ASSERT_TRUE(screen.wait_gone(kConfirm)) << screen.capture();
    EXPECT_TRUE(shows_whole(screen.capture(), kWelcome));
    screen.keys({"BTab", "Enter"});  // "Weiter >"

    shot = shot_with(screen, kActions);
    expect_root(shot);
    EXPECT_TRUE(titled(shot, "Komponenten aktualisieren"));
    EXPECT_TRUE(shows_whole(shot, std::string(kActions) + " Upgrade Remove"));  // names as given
    EXPECT_TRUE(buttons(shot, {"Weiter >", "Abbrechen"}));
    screen.keys({"Enter"});  // "Upgrade"

    shot = shot_with(screen, "Sample licence text.");
    EXPECT_TRUE(titled(shot, "Lizenzvereinbarung"));
    EXPECT_TRUE(buttons(shot, {" Annehmen ", " Ablehnen "}));
    screen.keys({"BTab", "Enter"});  // " Annehmen "

    shot = shot_with(screen, "SELinux wurde erkannt.");
    EXPECT_TRUE(titled(shot, "SELinux erkannt"));
    EXPECT_TRUE(shows_whole(shot, kSELinux));
    EXPECT_TRUE(buttons(shot, {"Weiter >", "Abbrechen"}));
    screen.keys({"Enter"});

    shot = shot_with(screen, "Bevor Sie fortfahren");
    EXPECT_TRUE(titled(shot, "Installation von Komponenten"));
    EXPECT_TRUE(shows_whole(shot, kQuestion));
    EXPECT_TRUE(buttons(shot, {"Weiter >", "Abbrechen"}));
    screen.keys({"Enter"});

    shot = shot_with(screen, kSpinner);
    expect_root(shot);
    const std::string spinner_row = sandbox::line_with(shot, kSpinner);
    EXPECT_TRUE(in_order(spinner_row, {"│ ", kSpinner, " ", "│"})) << shot;
    release(box_, "pm-go");

    // The scale's title is the untranslated action word.
    shot = shot_with(screen, " 20%");
    EXPECT_TRUE(titled(shot, "upgrading"));
    release(box_, "run1");
    shot = shot_with(screen, "100%");
    EXPECT_TRUE(titled(shot, "upgrading"));
    release(box_, "run2");

    shot = shot_with(screen, "erfolgreich installiert");
    EXPECT_TRUE(titled(shot, "Installation der Komponenten"));
    EXPECT_TRUE(shows_whole(shot, kNotice));
    EXPECT_TRUE(buttons(shot, {"OK"}));
    screen.keys({"Enter"});

    shot = shot_with(screen, "Herzlichen Glückwunsch!");
    expect_root(shot);
    EXPECT_TRUE(titled(shot, "Tembrel Ferrant for Containers: Aktualisierung beendet"));
    EXPECT_TRUE(shows_whole(shot,
                            "Herzlichen Glückwunsch!\n\nDie Aktualisierung von Tembrel Ferrant for "
                            "Containers for Linux wurde erfolgreich abgeschlossen."));
    EXPECT_TRUE(buttons(shot, {" Beenden "}));
    screen.keys({"Enter"});

    EXPECT_EQ(0, screen.wait_exit());
    EXPECT_EQ(
        (std::vector<std::string>{backend_call({"-e", "--skip-sections", "config", kInstalled}),
                                  backend_call({"-i", "Manifest"})}),
        backend_runs(box_));
    // Log lines stay untranslated: nothing but ASCII reaches the log in a run without errors.
    const std::string log = box_.log();
    EXPECT_TRUE(in_order(log, {"Installer started.", "execCmd: ./installer/pm.sh --install"}))
        << log;
    for (unsigned char byte : log) {
        ASSERT_LT(byte, 0x80) << log;
    }
}

TEST_F(TranslationTest, RetryAndTheErrorDialogInGermanFitAt80x24) {
    packages_to_install(box_);
    box_.rc("pm.sh--install", 123, 1);
    box_.rc("installer-cli", 1);
    Screen screen(box_, {}, 80, 24, german());
    at(screen, "Willkommen bei", {"Enter"});
    at(screen, "Sample licence text.", {"BTab", "Enter"});
    at(screen, "Bevor Sie fortfahren", {"Enter"});

    std::string shot = shot_with(screen, "Die erforderlichen Pakete");
    EXPECT_TRUE(titled(shot, "Fehler"));
    EXPECT_TRUE(shows_whole(shot, kRetry));
    EXPECT_TRUE(buttons(shot, {"Wiederholen", "Abbrechen"}));
    screen.keys({"Enter"});  // "Wiederholen"

    shot = shot_with(screen, "Fehler bei der Konfiguration");
    expect_root(shot);
    EXPECT_TRUE(titled(shot, "Fehler"));
    EXPECT_TRUE(shows_whole(shot, kBackEndFailed));
    EXPECT_TRUE(buttons(shot, {" Beenden "}));
    screen.keys({"Enter"});
    EXPECT_EQ(1, screen.wait_exit());
    // The message that Error gets is its caller's translated text, and so is its log line.
    EXPECT_TRUE(in_order(
        box_.log(), {": Error: " + std::string(kBackEndFailed) + "\n", ": Exiting with code 1\n"}));
}

// The finish screen with " Beenden " and "Neu starten", and the agreement's longest pair of
// buttons, through the test tool; it binds the domain to the system's catalogue directory, which
// is the sandbox's own /usr/share.
TEST_F(TranslationTest, FinishScreensAndAgreementButtonsInGermanFitAt80x24) {
    const std::string locale_dir = box_.dir() + "/usr-share/upper/locale";
    std::filesystem::create_directories(locale_dir);
    std::filesystem::copy(INSTALL_TREE "/resources", locale_dir,
                          std::filesystem::copy_options::recursive);
    RunOptions options = screen_demo::demo_options(box_);
    for (const auto& [name, value] : german().env) {
        options.env[name] = value;
    }

    struct Case {
        std::vector<std::string> args;
        std::string title;
        std::string text;
        std::vector<std::string> buttons;
    };
    const Case cases[] = {
        {{"finish", "1", "1", "0"},
         "Tembrel Ferrant for Containers: Installation beendet",
         "Herzlichen Glückwunsch!\n\nDie Installation von Tembrel Ferrant for Containers for "
         "Linux wurde erfolgreich abgeschlossen.",
         {" Beenden ", "Neu starten"}},
        {{"finish", "3", "1", "0"},
         "Tembrel Ferrant for Containers: Installation beendet",
         "Herzlichen Glückwunsch!\n\nTembrel Ferrant for Containers for Linux wurde erfolgreich "
         "entfernt.",
         {" Beenden ", "Neu starten"}},
        {{"agreement", "LICENSE", "1", "1"},
         "Lizenzvereinbarung",
         "Sample licence text.",
         {" Zustimmen ", " Nicht zustimmen "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Screen screen(box_, c.args, 80, 24, options);
        std::string shot = shot_with(screen, c.buttons.back());
        expect_root(shot);
        EXPECT_TRUE(titled(shot, c.title));
        EXPECT_TRUE(shows_whole(shot, c.text));
        EXPECT_TRUE(buttons(shot, c.buttons));
        screen.keys({"Enter"});
        EXPECT_EQ(0, screen.wait_exit());
    }
}

// A text that scrolls at 71x19, and the notice of a terminal that became too small for its
// window: the German help line (the common one, while the text scrolls as well) and the notice,
// which asks for the size that window needs, show whole.
TEST_F(TranslationTest, TheHelpLineOfAScrollingTextAndTheSmallTerminalNoticeShowWholeInGerman) {
    const std::string locale_dir = box_.dir() + "/usr-share/upper/locale";
    std::filesystem::create_directories(locale_dir);
    std::filesystem::copy(INSTALL_TREE "/resources", locale_dir,
                          std::filesystem::copy_options::recursive);
    std::string packages;
    for (int i = 1; i <= 30; ++i) {
        packages += "- libpaket" + std::to_string(i) + "\n";
    }
    box_.write_tree_file("text", packages);
    RunOptions options = german();
    options.program = TOOLS_DIR "/screen_demo";
    options.cwd = box_.tree();
    options.keep_pane = true;
    Screen screen(box_, {"choice", "text"}, 71, 19, options);
    std::string shot = shot_with(screen, "Abbrechen");
    EXPECT_EQ("  <Tab> wechselt zwischen Elementen  |  <Leertaste> wählt aus",
              sandbox::line_with(shot, "<Tab>"))
        << shot;
    EXPECT_TRUE(buttons(shot, {"Weiter >", "Abbrechen"}));
    screen.resize(60, 15);
    shot = shot_with(screen, "Das Terminal ist zu klein");
    EXPECT_TRUE(
        shows_whole(shot,
                    "Das Terminal ist zu klein: 60 Spalten und 15 Zeilen. Vergrößern Sie es "
                    "auf mindestens 63 Spalten und 15 Zeilen, um fortzufahren."));
    screen.resize(71, 19);
    shot = shot_with(screen, "Abbrechen");
    EXPECT_TRUE(buttons(shot, {"Weiter >", "Abbrechen"}));
    screen.keys({"Enter"});
    EXPECT_EQ(0, screen.wait_exit());
}

TEST_F(TranslationTest, CommandLineAnswersInGerman) {
    sandbox::RunResult help = box_.run({"--help"}, german());
    EXPECT_EQ(0, help.status);
    EXPECT_EQ("", help.out);
    EXPECT_EQ(
        "Tembrel Ferrant for Containers – Installationsprogramm 6.9.23869.1147245\n"
        "Aufruf: install [OPTION]\n"
        "       -i,--install                automatische (unbeaufsichtigte) Installation oder "
        "Aktualisierung \n"
        "       -r,--remove                 automatische (unbeaufsichtigte) Deinstallation \n"
        "       -f,--force                  erzwungener Modus: Fehler übergehen und so viel wie "
        "möglich ausführen \n"
        "       -h,--help                   diesen Hilfetext anzeigen\n"
        "       -v,--version                Version anzeigen\n",
        help.err);

    sandbox::RunResult version = box_.run({"--version"}, german());
    EXPECT_EQ(0, version.status);
    EXPECT_EQ("Tembrel Ferrant for Containers – Installation, Version 6.9.23869.1147245\n",
              version.err);

    sandbox::RunResult bad = box_.run({"--install", "--remove"}, german());
    EXPECT_EQ(2, bad.status);
    EXPECT_NE(std::string::npos,
              bad.err.find(": Unbeaufsichtigte Installation und unbeaufsichtigte Deinstallation "
                           "können nicht gleichzeitig ausgeführt werden.\n"))
        << bad.err;

    sandbox::RunResult check = box_.run({"--check", "--install"}, german());
    EXPECT_EQ(2, check.status);
    EXPECT_NE(std::string::npos,
              check.err.find(": --check kann nicht mit --install kombiniert werden: --check "
                             "allein prüft eine Installation oder Aktualisierung.\n"))
        << check.err;

    // Without a terminal an interactive run says so, in German.
    sandbox::RunResult no_terminal = box_.run({}, german());
    EXPECT_EQ(1, no_terminal.status);
    EXPECT_NE(std::string::npos,
              no_terminal.err.find("Die Bildschirmanzeige kann nicht geöffnet werden.\nStarten Sie "
                                   "das Programm in einem Terminal oder "
                                   "unbeaufsichtigt mit --install oder --remove.\n"))
        << no_terminal.err;
}

}  // namespace
