// The installation's secrets: keys and passwords that the framework needs at
// run time (the connection-string key pair, the client key, channel keys),
// kept in one file of their own, readable by its owner only.
//
// The file is named by the environment variable KV_SECRETS (default
// /etc/korvex/secrets.ini). It is UTF-8 text in INI form with one section,
// [Secrets], of "Name=Value" lines:
//
//   [Secrets]
//   ConnectionStringModulus=1234567...
//   ConnectionStringPrivateExponent=89012...
//
// Names match without regard to letter case; the first occurrence wins;
// blanks around the "=" and at the ends of a line are dropped; lines starting
// with ";" are comments; a leading UTF-8 byte-order mark is skipped. Other
// sections are ignored.
//
// The file must be a regular file owned by the effective user of the process
// and must grant nothing to group or others (mode & 077 == 0). A file that
// breaks this, or that exists but cannot be read, makes every read raise
// EInstallationSecretsError naming the file and the problem (in Spanish, the
// technical detail after it). A missing file is
// an installation without secrets: every value is missing.
//
// Values are never logged and never put into an exception message; messages
// name the file and the setting only.
//
// The file is read afresh on each call (reads are rare: one per decryption),
// so an installer's change applies without a restart. In-memory overrides,
// set by tests, take precedence over the file and keep it from being read.
//
// Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace kv {

// The secrets file is unsafe or unreadable, or a required setting is missing.
KV_DECLARE_EXCEPTION(EInstallationSecretsError, Exception);

class TInstallationSecrets {
 public:
  // The section that holds the values.
  static constexpr const char* kSection = "Secrets";

  // The secrets file in force (KV_SECRETS or the default path).
  static std::string FilePath();

  // The value `name`; nullopt when neither an override nor the file has it.
  // Raises EInstallationSecretsError when the file exists but is not safe or
  // cannot be read.
  static std::optional<std::string> Read(std::string_view name);
  // The value `name`, or `def` when it is missing. Raises as Read does.
  static std::string ReadString(std::string_view name, std::string_view def);
  // The value `name`. Raises as Read does, and raises
  // EInstallationSecretsError naming the setting and the file when the value
  // is missing or empty.
  static std::string ReadRequired(std::string_view name);

  // Test hooks. An override with no value hides the file's value.
  static void SetOverride(std::string_view name, std::optional<std::string> value);
  static void ClearOverrides();
};

}  // namespace kv
