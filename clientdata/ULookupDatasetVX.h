// ULookupDatasetVX: the lookup dataset, a read-only list of reference data
// (a lookup table named by a logical component name) for lookup fields and
// combo boxes of the framework's forms.
//
// TLookupDatasetVX is a client dataset (UControlesCliente.h) over the list
// that its TLookupCache (ULookupCache.h) keeps: the cache file between runs,
// the fetch from the application server ("GetLookUp", or _OnInvokeServer
// instead), the key index and the fetch of a missing record. The dataset's
// recordset and the cache's list are always one recordset, so rows the
// cache appends are rows of the dataset, and Locate and Lookup without
// options search through the cache's key index.
//
// Filling: InitLookup loads the cache file, or fetches from the server when
// it cannot be loaded or when _OnInvokeServer is set. RefreshFromCache and
// RefreshLookup reload (from the file, or from the server) keeping the
// sort, the filter text and the filtered flag, and with UseBookmark the
// current record (a key bookmark). A list without rows calls
// _OnEmtpyLookup, and the details are detached and left open on empty
// in-memory recordsets of their fields; the first list with rows attaches
// them again.
//
// Failure: Lookup and Locate never raise. InitLookup and the refreshes raise
// what the fetch raises (EInfoVResult for the server's error record,
// Exception "No fue posible obtener datos del lookup (LCN: <name>)", the
// transport's errors, EKorvexControl 1543 for a cache folder that cannot be
// made); the list shown stays as it was then.
//
// Ownership: the dataset owns its cache and, through it, its own connection
// component; a connection given with SetConnection is the caller's, kept
// alive while it is set. User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clientdata/UControlesCliente.h"
#include "clientdata/ULookupCache.h"
#include "logon/uLookupEvents.h"

namespace kv {

class TLookupDatasetVX;

// Resolvers of the connection settings: the lookup asking, and the value
// (the lookup's own on entry).
using TLookupDatasetStringEvent = std::function<void(TLookupDatasetVX& Sender, std::string& Data)>;
using TLookupDatasetConnectionTypeEvent =
    std::function<void(TLookupDatasetVX& Sender, TConnectionTypeVx& Data)>;
using TLookupDatasetIntegerEvent = std::function<void(TLookupDatasetVX& Sender, int32_t& Data)>;

class TLookupDatasetVX : public TCustomClientDatasetVX, public ILookupDatasetEvents {
 public:
  TLookupDatasetVX();
  ~TLookupDatasetVX() override;

  // ---- published ----
  // Ignored while the owner reads the dataset's settings (a form being
  // loaded): a lookup is filled by InitLookup, not opened by Loaded.
  void SetActive(bool value) override;
  // Reading asks the resolver when one is set, else gives the lookup's own
  // value; writing sets the lookup's and the connection's.
  int32_t InternetTimeout() { return FCache->InternetTimeout(); }
  void SetInternetTimeout(int32_t Value) { FCache->SetInternetTimeout(Value); }
  int32_t Port() { return FCache->Port(); }
  void SetPort(int32_t Value) { FCache->SetPort(Value); }
  std::string Get_ComputerName() { return FCache->ComputerName(); }
  void Set_ComputerName(const std::string& Value) { FCache->SetComputerName(Value); }
  TConnectionTypeVx Get_ConnectionType() { return FCache->ConnectionType(); }
  void Set_ConnectionType(TConnectionTypeVx Value) { FCache->SetConnectionType(Value); }
  // Setting one also sets it on the connection (with the connection as its
  // sender there, the lookup here).
  const TLookupDatasetStringEvent& Get_OnGetClientDescriptor() const {
    return FOnGetClientDescriptor;
  }
  void Set_OnGetClientDescriptor(TLookupDatasetStringEvent Event);
  const TLookupDatasetStringEvent& Get_OnGetComputerName() const { return FOnGetComputerName; }
  void Set_OnGetComputerName(TLookupDatasetStringEvent Event);
  const TLookupDatasetConnectionTypeEvent& Get_OnGetConnectionType() const {
    return FOnGetConnectionType;
  }
  void Set_OnGetConnectionType(TLookupDatasetConnectionTypeEvent Event);
  const TLookupDatasetIntegerEvent& Get_OnGetInternetTimeout() const {
    return FOnGetInternetTimeout;
  }
  void Set_OnGetInternetTimeout(TLookupDatasetIntegerEvent Event);
  const TLookupDatasetIntegerEvent& Get_OnGetPort() const { return FOnGetPort; }
  void Set_OnGetPort(TLookupDatasetIntegerEvent Event);
  // Those of the connection.
  bool Get_Connected() { return FCache->Connected(); }
  void Set_Connected(bool Value) { FCache->SetConnected(Value); }
  const std::string& Get_ServerGUID() const { return FCache->ServerGUID(); }
  void Set_ServerGUID(std::string Value) { FCache->SetServerGUID(std::move(Value)); }
  const std::string& Get_ServerName() const { return FCache->ServerName(); }
  void Set_ServerName(std::string Value) { FCache->SetServerName(std::move(Value)); }
  // The cache folder.
  const std::string& Get_Path() const { return FCache->Path(); }
  void Set_Path(std::string Value) { FCache->SetPath(std::move(Value)); }
  // Upper-cased when set (the property keeps the framework's spelling).
  const std::string& Get_LogicalComponetName() const { return FCache->LogicalComponentName(); }
  void Set_LogicalComponetName(const std::string& Value) { FCache->SetLogicalComponentName(Value); }
  const std::string& Get_LCNFormAsociado() const { return FCache->LCNFormAsociado(); }
  void Set_LCNFormAsociado(const std::string& Value) { FCache->SetLCNFormAsociado(Value); }
  // Called when a list comes without rows, before the details are emptied.
  const TDataSetNotifyEvent& Get_OnEmtpyLookup() const { return FOnEmptyLookup; }
  void Set_OnEmtpyLookup(TDataSetNotifyEvent Event) { FOnEmptyLookup = std::move(Event); }
  // Fetches one record missing from a list that is not complete.
  const TLookupCustomGetRecordEvent& Get_OnCustomGetLookUpRecord() const {
    return FOnCustomGetLookUpRecord;
  }
  void Set_OnCustomGetLookUpRecord(TLookupCustomGetRecordEvent Event);
  // Trimmed and upper-cased when set.
  const std::string& Get_ExeName() const { return FCache->ExeName(); }
  void Set_ExeName(const std::string& Value) { FCache->SetExeName(Value); }

  // ---- public ----
  // The connection component: the lookup's own, or the one given (kept alive
  // by the caller while it is set), which gets the four resolvers. Null
  // gives back the lookup's own.
  TComponentConnectionVX& Connection() { return FCache->Connection(); }
  void SetConnection(TComponentConnectionVX* Value) { FCache->SetConnection(Value); }
  // Passed to "GetLookUp": the resolver's, or this value.
  std::string ClientDescriptor() { return FCache->ClientDescriptor(); }
  void SetClientDescriptor(std::string Value) { FCache->SetClientDescriptor(std::move(Value)); }
  bool Get_CanBeEmpty() const { return FCanBeEmpty; }
  void Set_CanBeEmpty(bool Value) { FCanBeEmpty = Value; }
  // Replaces the application server's call; the list it gives is not cached.
  const TLookupInvokeServerEvent& Get_OnInvokeServer() const { return FCache->OnInvokeServer; }
  void Set_OnInvokeServer(TLookupInvokeServerEvent Event) {
    FCache->OnInvokeServer = std::move(Event);
  }
  // True when there is no list or it has fewer than CantMaxRegistros rows.
  bool Completo() const;
  int32_t CantMaxRegistros() const { return FCache->CantMaxRegistros(); }
  void SetCantMaxRegistros(int32_t Value) { FCache->SetCantMaxRegistros(Value); }
  // The list filtered for the user: asked so of the server and cached in
  // _PathUsuario instead of _Path.
  bool Get_FiltraDatos() const { return FCache->FiltraDatos(); }
  void Set_FiltraDatos(bool Value) { FCache->SetFiltraDatos(Value); }
  int32_t Get_AccionFiltro() const { return FCache->AccionFiltro(); }
  void Set_AccionFiltro(int32_t Value) { FCache->SetAccionFiltro(Value); }
  const std::string& Get_PathUsuario() const { return FCache->PathUsuario(); }
  void Set_PathUsuario(std::string Value) { FCache->SetPathUsuario(std::move(Value)); }
  bool Get_TieneControlVisual() const { return FTieneControlVisual; }
  void Set_TieneControlVisual(bool Value) { FTieneControlVisual = Value; }
  // The cache behind the lookup (its file name, the semaphore's wait).
  TLookupCache& LookupCache() { return *FCache; }

  // Loads the cache file; fetches from the server (not a refresh) when
  // _OnInvokeServer is set or the file cannot be loaded.
  void InitLookup();
  // Reloads from the cache file, fetching from the server (a refresh) only
  // when it cannot be loaded. With UseBookmark the current record is found
  // again by its key bookmark.
  void RefreshFromCache(bool UseBookmark);
  // Fetches from the server (a refresh), as RefreshFromCache otherwise.
  void RefreshLookup(bool UseBookmark);
  // The list from the cache file, shown; false (and nothing changed) when
  // there is no file, it cannot be loaded, or its semaphore was not had.
  bool LoadLookupData();
  // Writes `Rs` as the cache file (none: deletes it). EKorvexControl 1543
  // when the cache folder cannot be created.
  void SaveLookupData(const _RecordsetPtr& Rs) { FCache->SaveLookupData(Rs); }
  void DeleteLookupFile() { FCache->DeleteLookupFile(); }

  // Null for a key that is not usable (LookupKeyUsable: Empty, Null, "", 0,
  // -5 ...) without any search. A key not in the list is asked of
  // _OnCustomGetLookUpRecord while the list is not complete (the rows it
  // gives are appended), else the whole list is fetched again; then searched
  // again. Calculated result fields are computed for the row found. Null
  // when not found and on any error.
  Variant Lookup(std::string_view keyFields, const Variant& keyValues,
                 std::string_view resultFields) override;

  // ---- ILookupDatasetEvents ----
  void SetOnInvokeServer(TLookupInvokeServerEvent Event) override {
    Set_OnInvokeServer(std::move(Event));
  }
  void SetOnCustomGetLookUpRecord(TLookupCustomGetRecordEvent Event) override {
    Set_OnCustomGetLookUpRecord(std::move(Event));
  }
  std::string LookupLogicalComponentName() const override { return FCache->LogicalComponentName(); }
  int32_t LookupAccionFiltro() const override { return FCache->AccionFiltro(); }

 protected:
  // Without options, through the cache's key index.
  _RecordsetPtr FindRecord(std::string_view keyFields, const Variant& keyValues,
                           int options) const override;
  void DetailDestroyed(TCustomClientDatasetVX* Detail) override;

 private:
  void FetchFromServer(bool Refresh);
  // Prepares the details for `List` and shows it.
  void AttachList(const _RecordsetPtr& List);
  // A list without rows: the details detached and opened on empty
  // recordsets of their fields.
  void DetachDetailsForEmptyList(const _RecordsetPtr& List);
  // A list with rows: the details detached for an empty one attached again.
  void AttachDetailsAgain();
  void Reload(bool UseBookmark, bool FromCache);
  // The cache searches the dataset's recordset, whoever set it.
  void SyncList() const;

  std::unique_ptr<TLookupCache> FCache;
  // Details detached while the list is empty, with the names of their
  // dataset fields (one entry each, in the same order).
  std::vector<TCustomClientDatasetVX*> FListDetailsDisc;
  std::vector<std::string> FListDFieldsDisc;
  TDataSetNotifyEvent FOnEmptyLookup;
  bool FCanBeEmpty = true;
  bool FTieneControlVisual = false;
  TLookupDatasetStringEvent FOnGetClientDescriptor;
  TLookupDatasetStringEvent FOnGetComputerName;
  TLookupDatasetConnectionTypeEvent FOnGetConnectionType;
  TLookupDatasetIntegerEvent FOnGetInternetTimeout;
  TLookupDatasetIntegerEvent FOnGetPort;
  TLookupCustomGetRecordEvent FOnCustomGetLookUpRecord;
};

}  // namespace kv
