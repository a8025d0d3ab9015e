// The SHAPE executor that every provider shares: it parses the command, has
// the provider run each of its plain queries, and joins the results.
//
// SHAPE {parent} APPEND ({child} RELATE p TO c [, p TO c]) [[AS] name], ...
// where a child may itself be a SHAPE command: the parent's rows with one
// chapter field per child (named as written, else Chapter1, Chapter2 ...)
// holding the child rows whose columns equal the parent row's. COMPUTE is
// not supported. Errors are EOleException "Invalid SHAPE command: ..." with
// the provider's source; errors of the queries are the provider's own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/ado/recordset.h"

namespace kv {

// Runs one plain query of the command on the provider: its rows (the first
// maxRecords when above 0), or nullptr when it returns no result set.
using TShapeQuery = std::function<_RecordsetPtr(const std::string& sql, int maxRecords)>;

bool IsShapeCommand(std::string_view sql);
_RecordsetPtr OpenShape(const TShapeQuery& query, std::string_view command,
                        const std::string& source, int maxRecords = 0);

}  // namespace kv
