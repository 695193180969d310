#pragma once
// File names of recordings (and screenshots): the capture name made from the
// time, the channel and the guide title, and the recording file taken under
// it without ever writing over another file.
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace orvane {

// The name for screenshots and recordings, without extension: the folder
// ("Recorder"/"Path" resolved against the program folder, trailing "/"),
// then "MM-DD hh-mm-ss", "_" + suffix, " " + title, with the characters a
// file name must not hold removed from the name part.
std::string CaptureFileName(std::string_view title, std::string_view suffix, const std::tm& localTime,
                            std::string_view recorderPath, std::string_view programFolder,
                            std::string_view defaultFolder);
// The same with the settings, the program folder and the current local time.
std::string CaptureFileName(std::string_view title, std::string_view suffix);
// Removes control characters (C0, DEL and C1), U+0080..U+00C7 and
// " ' * + / : < > ? \ | from a UTF-8 name (broken sequences go too).
std::string FilterCaptureName(std::string_view name);

// Cuts a UTF-8 text to at most maxBytes without splitting a character.
std::string_view CutUtf8(std::string_view text, size_t maxBytes);

// Most "_NN" suffixes tried for one name (_01 .. _99).
inline constexpr int kMaxNameSuffix = 99;

struct TRecordingFile {
  std::string Path;  // empty when no file was made
  int Error = 0;     // errno when none was made
  std::string ErrorText;
};

// Makes the recording file for a base path (folder + name, no extension):
// every missing folder level is created, the name is cut on a UTF-8 boundary
// so that name, suffix and extension fit the file system's name limit, and
// the file is created empty with O_CREAT|O_EXCL as base + ext, or else
// base + "_01" + ext, "_02", ... up to "_99". The file exists (empty) when
// this returns a path; no existing file is ever opened or changed.
TRecordingFile CreateRecordingFile(const std::string& base, std::string_view ext = ".ts");
// Makes exactly this file (folders included), failing with EEXIST when it exists.
TRecordingFile CreateExactRecordingFile(const std::string& path);

}  // namespace orvane
