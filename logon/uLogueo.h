// The logon object: logs the program on to the product through the logon
// server, keeps the server for the rest of the run (property LogOnSvr), and
// offers the small services every program of the product needs around a
// logon: message boxes whose texts also go to the logon server's log, and the
// last failure as text.
//
// TAbstractLogueo holds the logon; TLogueo adds the reading of the program's
// command line. Arguments (argument 0 is the program file):
//   2  user type (kept upper case; left empty when SoyLlamadoDesdeProcesoVelmo)
//   3  user name
//   4  company id
//   6  the password in parentheses, "(secret)"; anything else means "no
//      password given", passed to the server as the no-password marker.
// A password that itself holds ")" therefore cannot be passed.
//
// The no-password marker is the installation setting DefaultLogOnPassword
// (platform/win/secrets.h), "SN_CLAV" when not set; the logon server of the
// installation must know the same value.
//
// The installation number passed to the logon server is the environment
// variable KV_INSTALLATION_NUMBER (through kv::Env), empty when not set.
//
// Failure: the logon operations end every failure as false, with the text in
// LastError() (or Err) and a ltFail line in the process log; a failure around
// the logon itself (reading the installation's secrets, the country code
// after a good logon) also logs off again. The message operations raise when
// the box itself fails. DeActivateLogon never raises.
//
// Thread-safety: belongs to the user-interface thread that created it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logon/OrbelCli_TLB.h"
#include "logon/UControlesMix.h"
#include "platform/dialogs.h"

namespace kv {

// A text of the message table, ready to show.
struct TErrorCodeMessage {
  std::string Text;
  std::string Caption;
  uint32_t Flags = 0;
};

// The message table's look-up of an error code for a client program:
// installation number, code, parameters of the text. Installed once at
// start-up by the program that links the message table; not synchronised.
// When none is installed, ShowErrorCodeMsg shows the fallback text
// "Error <code>" followed by " (<param>, <param>...)" when parameters are
// given, with caption "Error" and MB_ICONERROR.
using TMsgFromErrorCodeEx_forClient = std::function<TErrorCodeMessage(
    const std::string& InstallationNumber, int32_t CodeError, const std::vector<std::string>& Parameters)>;
void SetMsgFromErrorCodeHook(TMsgFromErrorCodeEx_forClient hook);

// Lets the application process its pending messages (called after a good
// logon). Installed by the program's user interface; empty: nothing to do.
void SetProcessMessagesHook(std::function<void()> hook);

// The identifier of the window message registered under `name` (the same
// name always gives the same number, from 0xC000 upward). Thread-safe.
uint32_t RegisterWindowMessage(const std::string& name);

// The user modes of a logon.
enum TUserMode : int32_t { umUser = 0, umDomainAdmin = 1, umOrbelAdmin = 2 };

class TAbstractLogueo {
 public:
  // Stores the arguments, LogState 1, registers "WM_REFRESHCONNECTION". The
  // derived class reads its command line in its own constructor (a virtual
  // call cannot reach it from here).
  TAbstractLogueo(std::string ExeName, std::string AppTitle, TLogOnWindowHandle AppHandle);
  // Ends the logon (DeActivateLogon).
  virtual ~TAbstractLogueo();
  TAbstractLogueo(const TAbstractLogueo&) = delete;
  TAbstractLogueo& operator=(const TAbstractLogueo&) = delete;

  virtual void ReadCommandLine() = 0;
  // The user type to log on with, for a user name and a given user type.
  virtual int32_t ResolveUserType(const std::string& UserName, int32_t UserType) = 0;

  // Logs on an ordinary user with the command-line user and company; on
  // failure shows LastError() in a box when MostrarMensajeError (never for
  // a cancelled logon, see LogOnCanceled).
  bool ActivateLogon(int32_t Module, int32_t MenuID, bool MostrarMensajeError);
  bool ActivateLogonEx(int32_t Module, int32_t MenuID, const std::string& UserName,
                       const std::string& CompanyId, bool MostrarMensajeError);
  bool ActivateLogonDomainAdmin(int32_t Module, int32_t MenuID, bool MostrarMensajeError);
  bool ActivateLogonDomainAdminEx(int32_t Module, int32_t MenuID, const std::string& UserName,
                                  bool MostrarMensajeError);
  bool ActivateLogonOrbelAdmin(int32_t Module, int32_t MenuID, bool MostrarMensajeError);
  bool ActivateLogonOrbelAdminEx(int32_t Module, int32_t MenuID, const std::string& UserName,
                                 bool MostrarMensajeError);

  // Creates the logon server (replacing any held one) and logs on, up to
  // three attempts when the server raises. True when logged on; else false
  // with the reason in Err and LogOnSvr() empty.
  bool LogOnToSystem(int32_t UserMode, const std::string& UserName, const std::string& Password,
                     const std::string& CompanyID, int32_t Module, int32_t IdMenu, std::string& Err);
  bool LogOnToSystemEx(int32_t UserMode, int32_t UserType, const std::string& UserName,
                       const std::string& Password, const std::string& CompanyID, int32_t Module,
                       int32_t IdMenu, std::string& Err);

  // Logs the server off (a failure only sets LastError) and releases it.
  void DeActivateLogon();
  std::string LastError() const { return fLastError; }
  bool Error() const { return !fLastError.empty(); }

  // The message box; its text also goes to the server's log as
  // "Logueo: <Text>" when a server is held. hWnd names the owner window.
  int MessageBox(TLogOnWindowHandle hWnd, const std::string& Text, const std::string& Caption,
                 uint32_t Flags);
  // True when Yes was pressed; DefaultNo makes No the default button.
  bool QuestionBox(TLogOnWindowHandle hWnd, const std::string& Text, bool DefaultNo = false);
  void InformationBox(TLogOnWindowHandle hWnd, const std::string& Text);
  void WarningBox(TLogOnWindowHandle hWnd, const std::string& Text);
  // Shows Msg + " (" + MsgDetailed + ")" with caption Title (the framework's
  // detailed dialog is not in this program yet).
  int MessageDetailedBox(TLogOnWindowHandle hnd, const std::string& Msg, int32_t ErrCode,
                         const std::string& MsgDetailed, const std::string& Title, uint32_t Flags);
  // Shows the message table's text for a code (see SetMsgFromErrorCodeHook).
  int ShowErrorCodeMsg(TLogOnWindowHandle Hwnd, int32_t aCodeError,
                       const std::vector<std::string>& aParameters);

  // Wires a connection component to the held server: its four server events
  // answer from this object; its ServerGUID comes from the server for a
  // non-blank LogicalComponentName (ComponentMode: 0 read, 1 apply, 2 lookup
  // server, 3 execute) and its ServerName from the server for that ServerGUID.
  // Nothing more when both the name and the component's ServerGUID are
  // blank; a warning box when neither can be found. Raises the server's
  // EOleException, or kv::Exception when no server is held.
  void InitComponentConnection(TComponentConnectionVX& aComponentConnection,
                               const std::string& LogicalComponentName, int32_t ComponentMode);

  // The client descriptor: the first 30 characters of the company's
  // descriptor followed by the encryption of its next 40 characters (ANSI,
  // the RSA text scheme of uKvRsaText) under the client key, the setting
  // ClientKey: decimal digits, the first n, the second the exponent, from
  // position n + 2 on the modulus. Empty, with LastError() set, when the key
  // is missing or unusable; a server failure is also shown in a box. Empty
  // without a logged-on server.
  std::string OrbelClientDescriptor();

  // Event handlers for connection components: each fills Data from the
  // held server (raises kv::Exception when none is held).
  void OnGetClientDescriptor(TComponentConnectionVX& Sender, std::string& Data);
  void OnGetComputerName(TComponentConnectionVX& Sender, std::string& Data);
  void OnGetConnectionType(TComponentConnectionVX& Sender, TConnectionTypeVx& Data);
  void OnGetInternetTimeOut(TComponentConnectionVX& Sender, int32_t& Data);
  void OnGetPort(TComponentConnectionVX& Sender, int32_t& Data);
  void OnGetLookUpCompName(TComponentConnectionVX& Sender, std::string& Data);
  void OnGetLookUpConnType(TComponentConnectionVX& Sender, TConnectionTypeVx& Data);
  void OnGetLookUpTimeOut(TComponentConnectionVX& Sender, int32_t& Data);
  void OnGetLookUpPort(TComponentConnectionVX& Sender, int32_t& Data);
  void OnGetReportCompName(TComponentConnectionVX& Sender, std::string& Data);
  void OnGetReportConnType(TComponentConnectionVX& Sender, TConnectionTypeVx& Data);
  void OnGetReportTimeOut(TComponentConnectionVX& Sender, int32_t& Data);
  void OnGetReportPort(TComponentConnectionVX& Sender, int32_t& Data);

  // The text of a logon state; empty for states without one.
  static std::string LogStateMessages(int32_t State);
  // The no-password marker (setting DefaultLogOnPassword, "SN_CLAV").
  static std::string NoPasswordMarker();

  bool LogOnCanceled() const { return FLogOnCanceled; }
  void SetLogOnCanceled(bool v) { FLogOnCanceled = v; }
  // The held logon server (a TLogOnWrapper); null when no logon is active.
  std::shared_ptr<ILogOn> LogOnSvr() const { return FLogOnSvr; }
  int32_t LogState() const { return fLogState; }
  const std::string& Opciones() const { return fOpciones; }
  int32_t Module() const { return fModule; }
  int32_t IdMenu() const { return fIdMenu; }
  const std::string& CountryCode() const { return FCountryCode; }
  bool SoyLlamadoDesdeProcesoVelmo() const { return FSoyLlamadoDesdeProcesoVelmo; }
  void SetSoyLlamadoDesdeProcesoVelmo(bool v) { FSoyLlamadoDesdeProcesoVelmo = v; }
  uint32_t RefreshConnectionMessage() const { return FRefreshMessage; }
  const std::string& UserType() const { return fUserType; }
  const std::string& UserName() const { return fUserName; }
  const std::string& CompanyID() const { return fCompanyID; }
  const std::string& ExeName() const { return fExeName; }
  const std::string& AppTitle() const { return fAppTitle; }
  // The installation number given to the logon server.
  static std::string InstallationNumber();

 protected:
  // The command-line arguments the derived class read (argument 0 first).
  std::vector<std::string> fParams;
  bool FLogOnCanceled = false;
  std::shared_ptr<ILogOn> FLogOnSvr;
  int32_t fLogState = 1;
  std::string fOpciones;
  std::string fUserType;
  std::string fUserName;
  std::string fCompanyID;
  std::string fPswd;
  int32_t fModule = 0;
  int32_t fIdMenu = 0;
  std::string fExeName;
  std::string fAppTitle;
  TLogOnWindowHandle fAppHandle = 0;
  std::string fLastError;
  std::string FCountryCode;
  bool FSoyLlamadoDesdeProcesoVelmo = false;
  uint32_t FRefreshMessage = 0;

 private:
  bool ActivateCore(int32_t UserMode, int32_t Module, int32_t MenuID, bool MostrarMensajeError);
  // Reads argument 6 into fPswd; gives the password to pass on.
  std::string ReadPassword();
  void LogToServer(const std::string& Text);
  ILogOn& Svr();
};

class TLogueo : public TAbstractLogueo {
 public:
  // Reads the command line from `Args` (argument 0 the program file).
  TLogueo(std::string ExeName, std::string AppTitle, TLogOnWindowHandle AppHandle,
          std::vector<std::string> Args);
  // Reads the process's own command line (/proc/self/cmdline).
  TLogueo(std::string ExeName, std::string AppTitle, TLogOnWindowHandle AppHandle);

  void ReadCommandLine() override;
  int32_t ResolveUserType(const std::string& UserName, int32_t UserType) override;

  // The process's own arguments; empty when they cannot be read.
  static std::vector<std::string> ProcessArguments();
};

}  // namespace kv
