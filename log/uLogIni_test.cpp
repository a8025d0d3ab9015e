#include "log/uLogIni.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "log/uKvWriteToLog.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

class LogIniTest : public ::testing::Test {
 protected:
  // Reads with the log's own default configuration, as the process-wide log does.
  std::string Read(const std::string& process = "", const std::string& id = "") {
    TLogIni ini(process, id);
    TLogFile defaults;
    ini.SetOnGetDefaultConfiguration([&](std::string& c) { c = defaults.DefaultConfiguration(); });
    return ini.ReadIni();
  }
  std::vector<std::string> FileLines() { return SplitLines(AnsiToUtf8(test::ReadFile(box.LogIni()))); }

  test::LogSandbox box;
};

TEST_F(LogIniTest, CreatesTheFileWithHelpAndDefaults) {
  const std::string settings = Read();
  std::vector<std::string> want = SplitLines(test::ReadFile(KV_LOG_TESTDATA "/log_ini_help.txt"));
  ASSERT_EQ(want.size(), 99u);
  const std::vector<std::string> global = {
      "[GLOBAL]",
      "Debug_Activo=1",
      "Archivo_Texto_Nivel=1",
      "Archivo_Texto_Mostrar_Usuario=0",
      "Archivo_Texto_Tamaño_Maximo=1024",
      "Archivo_Texto_Directorio=" + box.LogsDir(),
      "Archivo_Texto_Nombre= ",
      "Archivo_Texto_Identacion=\" \"",
  };
  want.insert(want.end(), global.begin(), global.end());
  EXPECT_EQ(FileLines(), want);
  // On disk: Windows-1252 with CR LF.
  const std::string bytes = test::ReadFile(box.LogIni());
  EXPECT_NE(bytes.find("Archivo_Texto_Tama\xF1o_Maximo=1024\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("autom\xE1ticamente"), std::string::npos);
  // The settings come from the [GLOBAL] just written, blanks around "=" trimmed.
  EXPECT_EQ(ValueOf(SplitLines(settings), "Archivo_Texto_Nivel"), "1");
  EXPECT_EQ(ValueOf(SplitLines(settings), "Archivo_Texto_Nombre"), "");
}

TEST_F(LogIniTest, CompletesAFileWithOnlyAGlobalSection) {
  box.WriteLogIni("[GLOBAL]\nArchivo_Texto_Nivel=3\n");
  EXPECT_EQ(Read(), "Archivo_Texto_Nivel=3");
  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[0], "[LogFileHelp]");
  EXPECT_EQ(lines[99], "[GLOBAL]");
  EXPECT_EQ(lines[100], "Archivo_Texto_Nivel=3");
}

TEST_F(LogIniTest, AddsAMissingGlobalSectionAtTheEnd) {
  box.WriteLogIni("[App]\nArchivo_Texto_Nivel=64\n");
  EXPECT_EQ(Read(), "");  // this read still sees the file as it was
  const auto lines = FileLines();
  EXPECT_EQ(lines[0], "[LogFileHelp]");
  EXPECT_EQ(lines[99], "[App]");
  EXPECT_EQ(lines[101], "[GLOBAL]");
  EXPECT_EQ(ValueOf(SplitLines(Read()), "Archivo_Texto_Nivel"), "1");  // next read
}

TEST_F(LogIniTest, ReadsProcessSectionsAfterGlobalIgnoringCase) {
  box.WriteLogIni(
      "[LOGFILEHELP]\n"
      "[global]\n"
      "archivo_texto_nivel=12\n"
      "[app]\n"
      "Archivo_Texto_Nivel=64\n"
      "Archivo_Texto_Tamaño_Maximo=5\n"
      "[APP_1626]\n"
      "Archivo_Texto_Nombre=abm.log\n");
  EXPECT_EQ(Read("App", "1626"),
            "archivo_texto_nivel=12\r\nArchivo_Texto_Nivel=64\r\nArchivo_Texto_Tamaño_Maximo=5\r\n"
            "Archivo_Texto_Nombre=abm.log");
  EXPECT_EQ(Read("App", ""), "archivo_texto_nivel=12\r\nArchivo_Texto_Nivel=64\r\nArchivo_Texto_Tamaño_Maximo=5");
  EXPECT_EQ(Read(), "archivo_texto_nivel=12");

  // The writer takes the first occurrence: [GLOBAL] wins over [App].
  TPropertyTextWriter props;
  props.SetProps(Read("App", "1626"));
  EXPECT_EQ(props.Level(), 12);
  EXPECT_EQ(props.MaxSize(), 5);
  EXPECT_EQ(props.FileName(), "abm.log");
}

TEST_F(LogIniTest, ReadsWindows1252AndUtf8AndKeepsTheEncodingItFound) {
  const std::string settings = "[GLOBAL]\r\nArchivo_Texto_Tamaño_Maximo=5\r\nArchivo_Texto_Nombre=año.log\r\n";
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    const char* name;
    std::string bytes;
    // How the completed file encodes the help's "automáticamente".
    std::string help;
  } cases[] = {
      {"Windows-1252", Utf8ToAnsi(settings), "autom\xE1ticamente"},
      {"UTF-8", settings, "autom\xC3\xA1ticamente"},
      {"UTF-8 with byte-order mark", bom + settings, "autom\xC3\xA1ticamente"},
  };
  std::filesystem::create_directories(box.Korvex());
  for (const auto& c : cases) {
    test::WriteFile(box.LogIni(), c.bytes);
    EXPECT_EQ(Read(), "Archivo_Texto_Tamaño_Maximo=5\r\nArchivo_Texto_Nombre=año.log") << c.name;
    const std::string completed = test::ReadFile(box.LogIni());
    const bool withBom = c.bytes.rfind(bom, 0) == 0;
    EXPECT_NE(completed.find(c.help), std::string::npos) << c.name;
    EXPECT_EQ(completed.rfind(bom, 0) == 0, withBom) << c.name;
    // The file's own lines follow the help byte for byte.
    EXPECT_TRUE(completed.ends_with(c.bytes.substr(withBom ? bom.size() : 0))) << c.name;
  }
}

TEST(LogIniText, DecodesWhatItCanEncodeBack) {
  const struct {
    std::string bytes;
    TLogIniEncoding encoding;
    std::string text;
  } cases[] = {
      {"plain=ascii", TLogIniEncoding::Ansi, "plain=ascii"},
      {"Tama\xF1o", TLogIniEncoding::Ansi, "Tamaño"},
      {"Tama\xC3\xB1o", TLogIniEncoding::Utf8, "Tamaño"},
      {"\xEF\xBB\xBFx=1", TLogIniEncoding::Utf8WithBom, "x=1"},
      // Not well-formed UTF-8: overlong, surrogate, past U+10FFFF, cut short.
      {"\xC0\xAF", TLogIniEncoding::Ansi, "À¯"},
      {"\xED\xA0\x80", TLogIniEncoding::Ansi, "í\xC2\xA0€"},
      {"\xF4\x90\x80\x80", TLogIniEncoding::Ansi, "ô\xC2\x90€€"},
      {"a\xC3", TLogIniEncoding::Ansi, "aÃ"},
      {"\xE2\x82\xAC", TLogIniEncoding::Utf8, "€"},
      {"\xF0\x9F\x98\x80", TLogIniEncoding::Utf8, "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    TLogIniEncoding found;
    EXPECT_EQ(DecodeLogIni(c.bytes, &found), c.text) << c.bytes;
    EXPECT_EQ(found, c.encoding) << c.bytes;
    EXPECT_EQ(EncodeLogIni(c.text, found), c.bytes);
  }
}

TEST_F(LogIniTest, BadFilesGiveTheDefaultsWithoutFailing) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"binary", std::string("\0\xFF\xFE[\x01=\n\r[GLOBAL\0]\nA\0=1\n", 20)},
      {"garbled", "[[[GLOBAL]]]\n==\n=x\n[\n]\n[]\nArchivo_Texto_Nivel\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(box.Korvex());
    test::WriteFile(box.LogIni(), c.bytes);
    const std::string settings = Read();
    TPropertyTextWriter props;
    props.SetProps(settings);
    EXPECT_EQ(props.Level(), 1) << c.name;
    EXPECT_EQ(props.MaxSize(), 1024) << c.name;
    // The file keeps what it had and gains the missing sections.
    EXPECT_EQ(FileLines().front(), "[LogFileHelp]") << c.name;
  }
}

TEST_F(LogIniTest, OnlyARegularFileIsReadOrRewritten) {
  // What stands at the name instead: the settings are empty (the writer's
  // defaults apply) and it is left as it was.
  const std::string target = box.Root() + "elsewhere.ini";
  const std::string settings = "[GLOBAL]\r\nArchivo_Texto_Nivel=4095\r\n";
  const struct {
    const char* name;
    std::function<void()> plant;
    std::filesystem::file_type type;
  } cases[] = {
      {"folder", [&] { std::filesystem::create_directories(box.LogIni()); },
       std::filesystem::file_type::directory},
      {"link to a file", [&] { std::filesystem::create_symlink(target, box.LogIni()); },
       std::filesystem::file_type::symlink},
      {"dangling link", [&] { std::filesystem::create_symlink(box.Root() + "none", box.LogIni()); },
       std::filesystem::file_type::symlink},
  };
  std::filesystem::create_directories(box.Korvex());
  for (const auto& c : cases) {
    test::WriteFile(target, settings);
    c.plant();
    EXPECT_EQ(Read(), "") << c.name;
    EXPECT_EQ(std::filesystem::symlink_status(box.LogIni()).type(), c.type) << c.name;
    EXPECT_EQ(test::ReadFile(target), settings) << c.name;
    EXPECT_FALSE(std::filesystem::exists(box.Root() + "none")) << c.name;
    std::filesystem::remove_all(box.LogIni());
  }
}

TEST_F(LogIniTest, CompletingKeepsTheFilesOwnerAndMode) {
  // Root may hand the shared file to another user; anyone else can only
  // show that the mode survives a restrictive umask.
  const bool root = geteuid() == 0;
  const struct {
    mode_t mode;
    uid_t owner;
    gid_t group;
  } cases[] = {
      {0666, root ? 1234u : geteuid(), root ? 5678u : getegid()},
      {0640, geteuid(), getegid()},
  };
  const mode_t savedMask = umask(077);
  for (const auto& c : cases) {
    box.WriteLogIni("[GLOBAL]\nArchivo_Texto_Nivel=3\n");
    ASSERT_EQ(chown(box.LogIni().c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(box.LogIni().c_str(), c.mode), 0);
    EXPECT_EQ(Read(), "Archivo_Texto_Nivel=3");
    struct stat st;
    ASSERT_EQ(lstat(box.LogIni().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(FileLines().front(), "[LogFileHelp]");
  }
  umask(savedMask);
}

TEST_F(LogIniTest, AUserWhoCannotKeepTheOwnerLeavesTheFileAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  // A shared file of root's in a folder everyone may write: another user
  // reads it but cannot complete it without taking it over.
  box.WriteLogIni("[GLOBAL]\nArchivo_Texto_Nivel=3\n");
  ASSERT_EQ(chmod(box.Root().c_str(), 0777), 0);
  ASSERT_EQ(chmod(box.Korvex().c_str(), 0777), 0);
  ASSERT_EQ(chmod(box.LogIni().c_str(), 0666), 0);
  const std::string before = test::ReadFile(box.LogIni());
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(1234) != 0 || setuid(1234) != 0) _exit(2);
    _exit(Read() == "Archivo_Texto_Nivel=3" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st;
  ASSERT_EQ(lstat(box.LogIni().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(test::ReadFile(box.LogIni()), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box.Korvex()),
                          std::filesystem::directory_iterator()),
            1);  // no temporary file left behind
}

}  // namespace
}  // namespace kv
