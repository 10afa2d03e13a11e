// data: in-memory data utilities.
//   json.h       - the JSON object model (settings file, node lists)
//   memdataset.h - TMBMemDataset and its kin, in-memory tables on the dataset framework
// (row_store.h is the memory dataset's own packed row storage, not used from outside.)
#pragma once

#include "data/json.h"
#include "data/memdataset.h"
