#include "logon/uLogueo.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "log/uKvWriteToLog.h"
#include "logon/uKvRsaText.h"
#include "logon/uLogonWrapper.h"
#include "platform/env.h"
#include "platform/text.h"
#include "platform/win/secrets.h"

namespace kv {

namespace {

TMsgFromErrorCodeEx_forClient& MsgHook() {
  static TMsgFromErrorCodeEx_forClient hook;
  return hook;
}

std::function<void()>& ProcessMessagesHook() {
  static std::function<void()> hook;
  return hook;
}

std::string ExceptionMessage(const std::exception& e) { return e.what(); }

void TraceFail(const std::string& text) {
  try {
    TManagedLogFile::Write(ltFail, text);
  } catch (...) {
    // The process log is best effort here: a logon must not fail for it.
  }
}

}  // namespace

void SetMsgFromErrorCodeHook(TMsgFromErrorCodeEx_forClient hook) { MsgHook() = std::move(hook); }
void SetProcessMessagesHook(std::function<void()> hook) { ProcessMessagesHook() = std::move(hook); }

uint32_t RegisterWindowMessage(const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, uint32_t> ids;
  std::lock_guard guard(lock);
  auto [it, added] = ids.try_emplace(UpperCase(name), 0xC000u + static_cast<uint32_t>(ids.size()));
  (void)added;
  return it->second;
}

// ---------------------------------------------------------------------------

TAbstractLogueo::TAbstractLogueo(std::string ExeName, std::string AppTitle,
                                 TLogOnWindowHandle AppHandle)
    : fExeName(std::move(ExeName)), fAppTitle(std::move(AppTitle)), fAppHandle(AppHandle) {
  fLogState = 1;
  FSoyLlamadoDesdeProcesoVelmo = false;
  FRefreshMessage = RegisterWindowMessage("WM_REFRESHCONNECTION");
  fIdMenu = 0;
}

TAbstractLogueo::~TAbstractLogueo() { DeActivateLogon(); }

std::string TAbstractLogueo::NoPasswordMarker() {
  return TInstallationSecrets::ReadString("DefaultLogOnPassword", "SN_CLAV");
}

std::string TAbstractLogueo::InstallationNumber() {
  return Env::Current().GetVariable("KV_INSTALLATION_NUMBER").value_or("");
}

std::string TAbstractLogueo::LogStateMessages(int32_t State) {
  switch (State) {
    case 1: return "Servidor no disponible.";
    case 2: return "El servidor se encuentra ocupado.";
    case 7: return "Servidor inválido.";
    case 8: return "La conexión con el servidor está interrumpida.";
    case 10: return "Actualizar versión de plataforma cliente.";
    case 14: return "No posee acceso al proceso.";
    default: return "";
  }
}

std::string TAbstractLogueo::ReadPassword() {
  fPswd.clear();
  const std::string arg = fParams.size() > 6 ? fParams[6] : std::string();
  if (arg.size() >= 2 && arg.front() == '(' && arg.find(')') == arg.size() - 1) {
    fPswd = arg.substr(1, arg.size() - 2);
    return fPswd;
  }
  return NoPasswordMarker();
}

bool TAbstractLogueo::ActivateCore(int32_t UserMode, int32_t Module, int32_t MenuID,
                                   bool MostrarMensajeError) {
  fLastError.clear();
  if (fIdMenu == 0) fIdMenu = MenuID;
  if (Module == -1 || fIdMenu == -1) {
    Module = 0;
    fIdMenu = 0;
  }
  bool ok = false;
  try {
    const std::string password = ReadPassword();
    const int32_t userType = fUserType == "N" ? 1 : 0;
    ok = LogOnToSystemEx(UserMode, userType, fUserName, password, fCompanyID, Module, fIdMenu,
                         fLastError);
    if (ok) {
      if (ProcessMessagesHook()) ProcessMessagesHook()();
      FCountryCode = FLogOnSvr->InstallationInfo()->CountryCode();
    }
  } catch (const std::exception& e) {
    // Whatever fails around the logon (the installation's secrets, the
    // country code after a good logon) ends it as refused, never half done.
    const std::string message = ExceptionMessage(e);
    DeActivateLogon();
    ok = false;
    fLastError = "Se detectó una falla durante el acceso al sistema. \r\n(" + message + ")";
    TraceFail(fLastError);
  }
  if (fLogState == 2 || fLogState == 10 || fLogState == 12) {
    FLogOnCanceled = true;
    fLastError.clear();
  } else if (!ok && MostrarMensajeError) {
    MessageBox(fAppHandle, fLastError, "Error", MB_ICONERROR);
  }
  return ok;
}

bool TAbstractLogueo::ActivateLogon(int32_t Module, int32_t MenuID, bool MostrarMensajeError) {
  TManagedLogFile::Write(ltStart, "TAbstractLogueo.ActivateLogon");
  const bool ok = ActivateCore(umUser, Module, MenuID, MostrarMensajeError);
  TManagedLogFile::Write(ltDown, "TAbstractLogueo.ActivateLogon");
  return ok;
}

bool TAbstractLogueo::ActivateLogonEx(int32_t Module, int32_t MenuID, const std::string& UserName,
                                      const std::string& CompanyId, bool MostrarMensajeError) {
  fUserName = UserName;
  fCompanyID = CompanyId;
  return ActivateCore(umUser, Module, MenuID, MostrarMensajeError);
}

bool TAbstractLogueo::ActivateLogonDomainAdmin(int32_t Module, int32_t MenuID,
                                               bool MostrarMensajeError) {
  return ActivateCore(umDomainAdmin, Module, MenuID, MostrarMensajeError);
}

bool TAbstractLogueo::ActivateLogonDomainAdminEx(int32_t Module, int32_t MenuID,
                                                 const std::string& UserName,
                                                 bool MostrarMensajeError) {
  fUserName = UserName;
  return ActivateCore(umDomainAdmin, Module, MenuID, MostrarMensajeError);
}

bool TAbstractLogueo::ActivateLogonOrbelAdmin(int32_t Module, int32_t MenuID,
                                              bool MostrarMensajeError) {
  return ActivateCore(umOrbelAdmin, Module, MenuID, MostrarMensajeError);
}

bool TAbstractLogueo::ActivateLogonOrbelAdminEx(int32_t Module, int32_t MenuID,
                                                const std::string& UserName,
                                                bool MostrarMensajeError) {
  fUserName = UserName;
  return ActivateCore(umOrbelAdmin, Module, MenuID, MostrarMensajeError);
}

bool TAbstractLogueo::LogOnToSystem(int32_t UserMode, const std::string& UserName,
                                    const std::string& Password, const std::string& CompanyID,
                                    int32_t Module, int32_t IdMenu, std::string& Err) {
  return LogOnToSystemEx(UserMode, 0, UserName, Password, CompanyID, Module, IdMenu, Err);
}

bool TAbstractLogueo::LogOnToSystemEx(int32_t UserMode, int32_t UserType,
                                      const std::string& UserName, const std::string& Password,
                                      const std::string& CompanyID, int32_t Module, int32_t IdMenu,
                                      std::string& Err) {
  Err.clear();
  bool ok = false;
  FLogOnSvr.reset();  // a second logon replaces the held server
  try {
    FLogOnSvr = std::make_shared<TLogOnWrapper>();
  } catch (const std::exception& e) {
    FLogOnSvr.reset();
    Err = std::string("Se detectó una falla durante el acceso al sistema. \r\n"
                      "No fue posible crear instancia de logueo (") +
          ExceptionMessage(e) + ")";
  }
  try {
    UserType = ResolveUserType(UserName, UserType);
    if (!FLogOnSvr) {
      if (Err.empty()) Err = "No pudo obtenerse instancia del servidor";
    } else {
      const std::string inst = InstallationNumber();
      for (int attempt = 1;; ++attempt) {
        try {
          int16_t flag = 0;
          switch (UserMode) {
            case umUser:
              flag = FLogOnSvr->LogOn(inst, UserType, UserName, Password, CompanyID, fAppTitle,
                                      fAppHandle, Module, IdMenu, Err);
              break;
            case umDomainAdmin:
              flag = FLogOnSvr->LogOnDomainAdmin(inst, UserType, UserName, Password, fAppTitle,
                                                 fAppHandle, Module, IdMenu, Err);
              break;
            case umOrbelAdmin:
              flag = FLogOnSvr->LogOnOrbelAdmin(inst, UserType, UserName, Password, fAppTitle,
                                                fAppHandle, Module, IdMenu, Err);
              break;
            default:
              break;
          }
          ok = flag != 0;
          break;
        } catch (...) {
          if (attempt >= 3) throw;
        }
      }
      try {
        fLogState = FLogOnSvr->LogState();
        fOpciones = FLogOnSvr->Options();
      } catch (const EOleException&) {
        fLogState = 10;
        FLogOnSvr.reset();
        ok = false;
      }
      if (ok) {
        fModule = Module;
        fIdMenu = IdMenu;
      } else {
        FLogOnSvr.reset();
        if (Err.empty()) Err = LogStateMessages(fLogState);
        if (Err.empty()) Err = "Servidor no disponible (" + std::to_string(fLogState) + ")";
      }
    }
  } catch (const std::exception& e) {
    FLogOnSvr.reset();
    ok = false;
    Err = std::string("Se detectó una anomalía en la conexión con el Servidor. \r\n(") +
          ExceptionMessage(e) + ")";
  }
  if (!Err.empty()) TraceFail(Err);
  return ok;
}

void TAbstractLogueo::DeActivateLogon() {
  fLastError.clear();
  if (FLogOnSvr) {
    try {
      FLogOnSvr->LogOff();
    } catch (const std::exception& e) {
      fLastError = ExceptionMessage(e);
    } catch (...) {
      fLastError = "No fue posible cerrar la sesión con el servidor de logueo";
    }
  }
  FLogOnSvr.reset();
}

void TAbstractLogueo::LogToServer(const std::string& Text) {
  if (!FLogOnSvr) return;
  try {
    FLogOnSvr->WriteLog("Logueo: " + Text);
  } catch (const std::exception& e) {
    // The box was shown; the server's log missing a line must not hide the answer.
    TraceFail("TAbstractLogueo.MessageBox: " + ExceptionMessage(e));
  }
}

int TAbstractLogueo::MessageBox(TLogOnWindowHandle, const std::string& Text,
                                const std::string& Caption, uint32_t Flags) {
  const int result = ShowMessageBox(Text, Caption, Flags);
  LogToServer(Text);
  return result;
}

bool TAbstractLogueo::QuestionBox(TLogOnWindowHandle hWnd, const std::string& Text, bool DefaultNo) {
  uint32_t flags = MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL;
  if (DefaultNo) flags |= MB_DEFBUTTON2;
  return MessageBox(hWnd, Text, "Confirmación", flags) == IDYES;
}

void TAbstractLogueo::InformationBox(TLogOnWindowHandle hWnd, const std::string& Text) {
  MessageBox(hWnd, Text, "Información", MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
}

void TAbstractLogueo::WarningBox(TLogOnWindowHandle hWnd, const std::string& Text) {
  MessageBox(hWnd, Text, "Atención", MB_OK | MB_ICONWARNING | MB_TASKMODAL);
}

int TAbstractLogueo::MessageDetailedBox(TLogOnWindowHandle, const std::string& Msg, int32_t,
                                        const std::string& MsgDetailed, const std::string& Title,
                                        uint32_t Flags) {
  const std::string text = Msg + " (" + MsgDetailed + ")";
  const int result = ShowMessageBox(text, Title, Flags);
  LogToServer(text);
  return result;
}

int TAbstractLogueo::ShowErrorCodeMsg(TLogOnWindowHandle Hwnd, int32_t aCodeError,
                                      const std::vector<std::string>& aParameters) {
  TErrorCodeMessage m;
  if (MsgHook()) {
    m = MsgHook()(InstallationNumber(), aCodeError, aParameters);
  } else {
    m.Text = "Error " + std::to_string(aCodeError);
    if (!aParameters.empty()) {
      m.Text += " (";
      for (size_t i = 0; i < aParameters.size(); ++i)
        m.Text += (i ? ", " : "") + aParameters[i];
      m.Text += ")";
    }
    m.Caption = "Error";
    m.Flags = MB_ICONERROR;
  }
  return MessageBox(Hwnd, m.Text, m.Caption, m.Flags);
}

ILogOn& TAbstractLogueo::Svr() {
  if (!FLogOnSvr) throw Exception("No hay una sesión activa con el servidor de logueo");
  return *FLogOnSvr;
}

void TAbstractLogueo::InitComponentConnection(TComponentConnectionVX& aComponentConnection,
                                              const std::string& LogicalComponentName,
                                              int32_t ComponentMode) {
  aComponentConnection._OnGetComputerName = [this](TComponentConnectionVX& s, std::string& d) {
    OnGetComputerName(s, d);
  };
  aComponentConnection._OnGetConnectionType = [this](TComponentConnectionVX& s, TConnectionTypeVx& d) {
    OnGetConnectionType(s, d);
  };
  aComponentConnection._OnGetInternetTimeout = [this](TComponentConnectionVX& s, int32_t& d) {
    OnGetInternetTimeOut(s, d);
  };
  aComponentConnection._OnGetPort = [this](TComponentConnectionVX& s, int32_t& d) { OnGetPort(s, d); };
  const std::string name = Trim(LogicalComponentName);
  if (name.empty() && Trim(aComponentConnection.ServerGUID()).empty()) return;
  if (!name.empty())
    aComponentConnection.SetServerGUID(Svr().ComponentServerGUID(LogicalComponentName, ComponentMode));
  aComponentConnection.SetServerName(Svr().ComponentServerName(aComponentConnection.ServerGUID()));
  if (Trim(aComponentConnection.ServerGUID()).empty() && Trim(aComponentConnection.ServerName()).empty())
    MessageBox(fAppHandle,
               "TLogueo.InitComponentConnection: no se encontró ServerGUID ni ServerName", "Atención",
               MB_OK);
}

std::string TAbstractLogueo::OrbelClientDescriptor() {
  fLastError.clear();
  std::string descriptor;
  try {
    if (FLogOnSvr && FLogOnSvr->LogState() == 0) {
      if (auto company = FLogOnSvr->CompanyInfo()) descriptor = company->Descriptor();
    }
  } catch (const std::exception& e) {
    fLastError = ExceptionMessage(e);
    MessageBox(fAppHandle, fLastError, "Error", MB_ICONERROR);
    return "";
  }
  try {
    const std::string key = TInstallationSecrets::ReadRequired("ClientKey");
    if (key.size() < 2 || key[0] < '0' || key[0] > '9' || key[1] < '0' || key[1] > '9')
      throw Exception("La clave de cliente (ClientKey) no es válida");
    const size_t n = static_cast<size_t>(key[0] - '0');
    if (n + 1 >= key.size()) throw Exception("La clave de cliente (ClientKey) no es válida");
    const AnsiString d = Utf8ToAnsi(descriptor);
    const AnsiString head = d.substr(0, 30);
    const AnsiString tail = d.size() > 30 ? d.substr(30, 40) : AnsiString();
    return AnsiToUtf8(head + RsaTextEncrypt(tail, key.substr(1, 1), key.substr(n + 1)));
  } catch (const std::exception& e) {
    fLastError = ExceptionMessage(e);
    return "";
  }
}

void TAbstractLogueo::OnGetClientDescriptor(TComponentConnectionVX&, std::string& Data) {
  Data = OrbelClientDescriptor();
}
void TAbstractLogueo::OnGetComputerName(TComponentConnectionVX&, std::string& Data) {
  Data = Svr().ServerComputerName();
}
void TAbstractLogueo::OnGetConnectionType(TComponentConnectionVX&, TConnectionTypeVx& Data) {
  Data = static_cast<TConnectionTypeVx>(Svr().ServerConnectionType());
}
void TAbstractLogueo::OnGetInternetTimeOut(TComponentConnectionVX&, int32_t& Data) {
  Data = Svr().ServerInternetTimeOut();
}
void TAbstractLogueo::OnGetPort(TComponentConnectionVX&, int32_t& Data) { Data = Svr().ServerPort(); }
void TAbstractLogueo::OnGetLookUpCompName(TComponentConnectionVX&, std::string& Data) {
  Data = Svr().LookUpServerComputerName();
}
void TAbstractLogueo::OnGetLookUpConnType(TComponentConnectionVX&, TConnectionTypeVx& Data) {
  Data = static_cast<TConnectionTypeVx>(Svr().LookUpServerConnectionType());
}
void TAbstractLogueo::OnGetLookUpTimeOut(TComponentConnectionVX&, int32_t& Data) {
  Data = Svr().LookUpServerInternetTimeOut();
}
void TAbstractLogueo::OnGetLookUpPort(TComponentConnectionVX&, int32_t& Data) {
  Data = Svr().LookUpServerPort();
}
void TAbstractLogueo::OnGetReportCompName(TComponentConnectionVX&, std::string& Data) {
  Data = Svr().ReportServerComputerName();
}
void TAbstractLogueo::OnGetReportConnType(TComponentConnectionVX&, TConnectionTypeVx& Data) {
  Data = static_cast<TConnectionTypeVx>(Svr().ReportServerConnectionType());
}
void TAbstractLogueo::OnGetReportTimeOut(TComponentConnectionVX&, int32_t& Data) {
  Data = Svr().ReportServerInternetTimeOut();
}
void TAbstractLogueo::OnGetReportPort(TComponentConnectionVX&, int32_t& Data) {
  Data = Svr().ReportServerPort();
}

// ---------------------------------------------------------------------------

TLogueo::TLogueo(std::string ExeName, std::string AppTitle, TLogOnWindowHandle AppHandle,
                 std::vector<std::string> Args)
    : TAbstractLogueo(std::move(ExeName), std::move(AppTitle), AppHandle) {
  fParams = std::move(Args);
  ReadCommandLine();
  fIdMenu = 0;
}

TLogueo::TLogueo(std::string ExeName, std::string AppTitle, TLogOnWindowHandle AppHandle)
    : TLogueo(std::move(ExeName), std::move(AppTitle), AppHandle, ProcessArguments()) {}

std::vector<std::string> TLogueo::ProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

void TLogueo::ReadCommandLine() {
  auto arg = [this](size_t i) { return i < fParams.size() ? fParams[i] : std::string(); };
  fUserType = FSoyLlamadoDesdeProcesoVelmo ? std::string() : UpperCase(arg(2));
  fUserName = arg(3);
  fCompanyID = arg(4);
}

int32_t TLogueo::ResolveUserType(const std::string& UserName, int32_t UserType) {
  if (!FSoyLlamadoDesdeProcesoVelmo || !FLogOnSvr) return UserType;
  const std::string inst = InstallationNumber();
  if (FLogOnSvr->UserKind(inst, UserName, false)) return 2;
  return FLogOnSvr->UserKind(inst, UserName, true) ? 1 : 0;
}

}  // namespace kv
