// SPDX-License-Identifier: MIT
// libpq, the PostgreSQL client library, opened at its first use (platform/sys/LazyLibrary.h):
// a command on an SQLite file never loads it, nor the libraries it brings (Kerberos, LDAP,
// TLS). Every function of it that the engines call is in this one table, under its own name
// and with its header's type; libpq is not linked, so a function missing here fails the link.
// Its headers come in through this one.
#pragma once

#include <libpq-fe.h>
#include <libpq/libpq-fs.h>

#include "platform/sys/LazyLibrary.h"

namespace fonora {

// The file name comes from the build (the library it found, by its SONAME).
inline TLazyLibrary kLibpqLibrary{FONORA_SONAME_LIBPQ};

FONORA_LAZY_FUNCTION(kLibpqLibrary, PQcancel);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQclear);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQconndefaults);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQconnectPoll);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQconnectStartParams);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQconnectdbParams);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQconsumeInput);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQconninfoFree);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQconninfoParse);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQerrorMessage);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQexec);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQexecParams);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQfinish);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQfreeCancel);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQfreemem);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQgetCancel);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQgetisnull);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQgetlength);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQgetvalue);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQlibVersion);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQnotifies);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQntuples);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQreset);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQresultErrorField);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQresultErrorMessage);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQresultStatus);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQserverVersion);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQsetNoticeProcessor);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQsocket);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQstatus);
FONORA_LAZY_FUNCTION(kLibpqLibrary, PQunescapeBytea);
FONORA_LAZY_FUNCTION(kLibpqLibrary, lo_close);
FONORA_LAZY_FUNCTION(kLibpqLibrary, lo_creat);
FONORA_LAZY_FUNCTION(kLibpqLibrary, lo_lseek64);
FONORA_LAZY_FUNCTION(kLibpqLibrary, lo_open);
FONORA_LAZY_FUNCTION(kLibpqLibrary, lo_truncate64);
FONORA_LAZY_FUNCTION(kLibpqLibrary, lo_write);

}  // namespace fonora
