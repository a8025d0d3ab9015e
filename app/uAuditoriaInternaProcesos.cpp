#include "app/uAuditoriaInternaProcesos.h"

#include "data/ADODB.h"
#include "data/UCommandVX.h"
#include "platform/text.h"

namespace kv {

std::string QuotedStr(const std::string& text) { return "'" + StringReplace(text, "'", "''") + "'"; }

void TActualizarDatosAuditoriaInternaProcesos::InsertarDatosAuditoria(const std::string& connString,
                                                                      const std::string& NombreProceso,
                                                                      const std::string& Terminal,
                                                                      const std::string& Usuario,
                                                                      const std::string& DetalleProceso) {
  const std::string prefix = "TActualizarDatosAuditoriaProcesos.InsertarDatosAuditoria - ";
  TADOConnection connection;
  connection.SetLoginPrompt(false);
  try {
    connection.SetConnectionString(connString);
    connection.Open();
  } catch (const std::exception& e) {
    throw Exception(prefix + "No se pudo conectar a la base (" + e.what() + ")");
  }
  TCommandVX command(&connection);
  command.SetCommandText(
      " INSERT AUDITORIA_INTERNA_PROCESO (NOMBRE_PROCESO, FECHA_PROCESO, TERMINAL, USUARIO, DETALLE_PROCESO)  "
      "VALUES (" +
      QuotedStr(NombreProceso) + ", GetDate(), " + QuotedStr(Terminal) + ", " + QuotedStr(Usuario) + ", " +
      QuotedStr(DetalleProceso) + " )");
  try {
    command.Execute();
  } catch (const std::exception& e) {
    throw Exception(prefix + "INSERT AUDITORIA_INTERNA_PROCESO(" + e.what() + ")");
  }
}

}  // namespace kv
