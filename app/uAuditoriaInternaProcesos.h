// The process audit: one row of AUDITORIA_INTERNA_PROCESO per run of a
// process.
#pragma once

#include <string>

namespace kv {

class TActualizarDatosAuditoriaInternaProcesos {
 public:
  TActualizarDatosAuditoriaInternaProcesos() = delete;

  // Inserts the row over a connection of its own opened with connString,
  // with the database's current date and time. Every text is written as an
  // SQL literal (quotes doubled), so no value can change the statement.
  // On a database that the calling process already holds in an open
  // transaction, the row joins that transaction (see data/SqliteProvider.h
  // and data/OdbcProvider.h), so it is committed exactly when the caller's
  // work is.
  // Raises "TActualizarDatosAuditoriaProcesos.InsertarDatosAuditoria - No se
  // pudo conectar a la base (...)" or "... - INSERT
  // AUDITORIA_INTERNA_PROCESO(...)" with the underlying message.
  static void InsertarDatosAuditoria(const std::string& connString, const std::string& NombreProceso,
                                     const std::string& Terminal, const std::string& Usuario,
                                     const std::string& DetalleProceso);
};

// An SQL string literal: in single quotes, every single quote doubled.
std::string QuotedStr(const std::string& text);

}  // namespace kv
