#pragma once

#include <string>

#include "core/foundation/app_settings.h"

namespace velk {

// The name this site's records carry on the database server: [Database] Site, else the "Site
// Name" of [Settings]; empty when neither is set (nothing is then sent: records of sites without
// a name could not be told apart).
std::string DatabaseSiteName(const AppSettings& settings);

// Whether a libpq connection string ("host=... password=...") or URI
// ("postgresql://user:secret@host/db", "...?password=secret") holds a password. VELK.INI is
// readable by more people than the password should be: it belongs in a password file
// ("passfile=" or ~/.pgpass), never in the settings.
bool ConnectionHoldsPassword(const std::string& connection);

// Why the records cannot be sent with these settings (a password in the connection, no site
// name); empty when they can, or when no database is set up.
std::string DatabaseSettingsRefusal(const AppSettings& settings);

}  // namespace velk
