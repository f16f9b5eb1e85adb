/*
 * Fixes the exact wording of the installer's titles, prompts, wait lines and completion messages
 * as constant strings, with no logic of its own. Being inline, each string is one object shared by
 * the sources that include the header. Some strings contain others, and spaces and newlines count
 * in a comparison.
 */
#pragma once
// The installer's screen and message texts that many tests compare, once.

#include <string>

namespace screen_texts {

inline const std::string kHeader = "Tembrel Ferrant for Containers 6.9 Installer - (c) Tembrel";
// A prefix of kHeader, so it still matches a header cut off after "Installer".
inline const std::string kHeaderProduct = "Tembrel Ferrant for Containers 6.9 Installer";
inline const std::string kHelpLine = "  <Tab> to switch between elements  |  <Space> to select";
inline const std::string kWelcome = "Welcome to Tembrel Ferrant for Containers Installer!";
// Also stands inside kWelcome, so finding it does not prove that the title is drawn; kHeader lacks
// it, having "6.9" before "Installer".
inline const std::string kWelcomeTitle = "Tembrel Ferrant for Containers Installer";
inline const std::string kActions = "Please select action to perform:";
inline const std::string kConfirm = "Are you sure you want to cancel?";
inline const std::string kQuestion = "You need to install the following components";
inline const std::string kComponentTitle = "Component Installation";
// Differs from kComponentTitle only by the plural and the small "i".
inline const std::string kNoticeTitle = "Components installation";
inline const std::string kInstallTitle = "Tembrel Ferrant for Containers Installation Completed";
inline const std::string kUpgradeTitle = "Tembrel Ferrant for Containers Updating Completed";
// Part of kInstallDone but not of kUpgradeDone, which says "updating".
inline const std::string kInstalledText = "You have successfully completed installing";
inline const std::string kSpinnerSentence = "Please wait while downloading is in progress";
inline const std::string kWaitInstall = "Please wait while installing is in progress\n";
inline const std::string kWaitUpgrade = "Please wait while upgrading is in progress\n";
inline const std::string kWaitRemove = "Please wait while removing is in progress\n";

// The completion texts as an unattended run prints them (the finish text and its newline).
inline const std::string kNotice =
    "Tembrel Ferrant for Containers was successfully installed, but we recommend you to install "
    "the following packages as well:\n";
inline const std::string kInstallDone =
    "Congratulations!\n\nYou have successfully completed installing Tembrel Ferrant for "
    "Containers for Linux.\n\n\n";
// Ends in two newlines, where kInstallDone and kRemoveDone end in three.
inline const std::string kUpgradeDone =
    "Congratulations!\n\nYou have successfully completed updating Tembrel Ferrant for "
    "Containers for Linux.\n\n";
inline const std::string kRemoveDone =
    "Congratulations!\n\nYou have successfully removed Tembrel Ferrant for Containers for "
    "Linux.\n\n\n";

}  // namespace screen_texts
