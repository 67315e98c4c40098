// Test fixture for the setup's Windows behaviour: a private folder standing
// in for LOCALAPPDATA, the account's Desktop and Start-menu Programs folders
// pointed into the test's own folder, and the stand-in powershell.exe first
// on PATH, which records every run under rec\ (see fake_powershell.cpp).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace krv::setup {

class SetupEnv : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  struct Run {
    std::vector<std::string> args;
    std::string script;
    std::map<std::string, std::string> info;
  };
  // The completed stand-in runs, in the order they started.
  std::vector<Run> runs() const;

  // Sets a variable of this process (and so of the programs it starts);
  // nullptr removes it. TearDown restores every variable that was changed.
  void setEnv(const char* name, const char* value);

  // Points one of the account's shell folders ("Desktop", "Programs") at a
  // path, through its User Shell Folders value; TearDown restores the value.
  void setShellFolder(const wchar_t* name, const std::string& path);

  static std::string readFile(const std::string& path);
  static void writeFile(const std::string& path, const std::string& data);
  static bool exists(const std::string& path);
  // A file beside the running test program (the build folder).
  static std::string built(const std::string& name);

  std::string root;      // the test's own folder
  std::string lad;       // LOCALAPPDATA
  std::string dir;       // the installation folder under it
  std::string rec;       // the stand-in's records
  std::string fakebin;   // holds powershell.exe
  std::string desktop;   // the account's Desktop folder
  std::string programs;  // the account's Start-menu Programs folder

 private:
  std::map<std::string, std::pair<bool, std::wstring>> saved_;
  struct SavedValue {
    bool present = false;
    unsigned long type = 0;
    std::vector<unsigned char> data;
  };
  std::map<std::wstring, SavedValue> savedFolders_;
};

}  // namespace krv::setup
