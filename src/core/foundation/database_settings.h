#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "core/foundation/app_settings.h"

namespace velk {

// Site names go into the server's keys, whose entries have a size limit: a name of more
// characters is refused before anything is sent.
inline constexpr size_t kMostSiteNameCharacters = 200;

// The name this site's records carry on the database server: [Database] Site, else the "Site
// Name" of [Settings]; empty when neither is set (nothing is then sent: records of sites without
// a name could not be told apart). Always UTF-8, as the server gets it: a name that is no UTF-8
// (written in Latin-1) is taken as Latin-1.
std::string DatabaseSiteName(const AppSettings& settings);
// Why a site name cannot be used on the server (too long); empty when it can.
std::string SiteNameRefusal(const std::string& site);

// Reads a connection string or URI as the database library itself reads it (libpq:
// PQconninfoParse): its keywords and values, or false with the library's reason.
class ConnectionReader {
public:
    virtual ~ConnectionReader() = default;
    virtual bool Read(const std::string& connection, std::map<std::string, std::string>& options,
                      std::string& why) const = 0;
};

// Whether a libpq connection string ("host=... password=...") or URI
// ("postgresql://user:secret@host/db", "...?password=secret") holds a password, by its text: a
// key password in any case, a URI in any case of its scheme and after blanks, a user's password
// before the '@' up to the first '/'. VELK.INI is readable by more people than the password
// should be: it belongs in a password file ("passfile=" or ~/.pgpass), never in the settings.
bool ConnectionHoldsPassword(const std::string& connection);

// Why a connection cannot go into VELK.INI: it holds a password (by its text, or as the library
// reads it), or the library cannot read it at all (its message would repeat the whole text, a
// password perhaps, into the log at every attempt); empty when it can. The text never holds the
// connection's password.
std::string ConnectionRefusal(const std::string& connection, const ConnectionReader& reader);

// The text with every password a connection string in it could hold replaced by "****": the
// value of a key password (any case, %-encoded too) and what stands between a URI's user and its
// '@'. For every text that may repeat a connection string on its way to a log (libpq's messages
// do).
std::string MaskPasswords(const std::string& text);

// Why the records cannot be sent with these settings (the connection refused as above, no site
// name, a site name too long); empty when they can, or when no database is set up.
std::string DatabaseSettingsRefusal(const AppSettings& settings, const ConnectionReader& reader);

}  // namespace velk
