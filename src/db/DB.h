// SPDX-License-Identifier: MIT
// The data-set layer in one include: fields, data sets, blob streams, data sources and data
// links. Engines (SQLite, PostgreSQL) sit behind TDBEngine; TTable (DBTables.h) names one.
#pragma once

#include "db/BlobStream.h"
#include "db/DBEngine.h"
#include "db/DataLinks.h"
#include "db/DataSet.h"
#include "db/Fields.h"
