#include "app/uErrorReporting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "errors/UEOrbel.h"
#include "platform/env.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

class TRecordedBoxes : public IDialogService {
 public:
  int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) override {
    Text = text;
    Caption = caption;
    Flags = flags;
    return IDOK;
  }
  void ShowError(const std::string&) override {}
  std::string Text, Caption;
  uint32_t Flags = 0;
};

TEST(ErrorReporting, TheLogonObjectShowsTheMessageTablesText) {
  test::FakeEnv env;
  ScopedEnv scoped(env);
  test::LogSandbox box;
  const std::string bin = box.Root() + "bin/";
  ::mkdir(bin.c_str(), 0755);
  env.SetExecutablePath(bin + "KvCorreccionLiquidacion2");
  test::ChildProcess kvmsgtable(KVMSGTABLE, {"build", DEMO_MESSAGES, bin + kMessageTableFileName}, {});
  ASSERT_EQ(kvmsgtable.Wait(), 0);
  TRecordedBoxes boxes;
  IDialogService* previous = CurrentDialogService();
  SetDialogService(&boxes);

  InstallErrorReporting();
  TLogueo logueo("KvCorreccionLiquidacion2", "Corrección", 1, {bin + "KvCorreccionLiquidacion2"});
  EXPECT_EQ(logueo.ShowErrorCodeMsg(0, 1248, {"fecha", "31/02/2013"}), IDOK);
  SetDialogService(previous);
  SetMsgFromErrorCodeHook(nullptr);

  EXPECT_EQ(boxes.Caption, "Datos inválidos");
  EXPECT_EQ(boxes.Text, "La fecha 31/02/2013 ingresada es inválida.");
  EXPECT_EQ(boxes.Flags, 48u);
}

}  // namespace
}  // namespace kv
