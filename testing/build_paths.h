#pragma once

// Where the build put the programs and folders that tests and benchmarks run or write. They are defined in
// one source the build writes (testing/CMakeLists.txt), so that no other source carries a path of this
// checkout and a compiler cache filled in one checkout serves a clone in another folder.

namespace testing_support::build_paths {

// Test programs of testing/.
extern const char* const kX11KeyGrabber;
extern const char* const kX11TestWindow;
extern const char* const kTextFieldWindow;
extern const char* const kGtkTextFieldWindow;
extern const char* const kClipboardOwner;
extern const char* const kFakeBrowser;
extern const char* const kMakeTinyWhisperModel;
extern const char* const kLibraryVaultWriter;
extern const char* const kLifetimeProbe;
extern const char* const kCoreDumpProbe;
extern const char* const kAppStoreStart;
extern const char* const kAppStoreStop;
extern const char* const kAppStoreEncrypt;
extern const char* const kAppStoreSave;
extern const char* const kAppStoreWriters;
// The shipped programs, and the build itself for the installed tree's test.
extern const char* const kLumaret;
extern const char* const kVellorquinLive;
extern const char* const kWhisperCli;
extern const char* const kCMakeCommand;
extern const char* const kBuildDir;
// The panels' pictures for review.
extern const char* const kPanelPicturesDir;
// The benchmarks: the program they start, their generator of real-width models and where the models go.
extern const char* const kHomeStartProbe;
extern const char* const kOnnxModelGenerator;
extern const char* const kBenchOnnxModels;
extern const char* const kDecoderLayerBenchModels;
extern const char* const kKokoroBenchModels;
extern const char* const kPocketTtsBenchModels;
extern const char* const kLuxTtsBenchModels;
extern const char* const kStyleTts2BenchModels;
extern const char* const kCompactSynthesisBenchModels;
extern const char* const kChatterboxBenchModels;

} // namespace testing_support::build_paths
