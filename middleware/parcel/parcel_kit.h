// middleware/parcel: the message codecs every middleware exchange rides on.
//   synlz.h      - SynLZ block compression (wire packing of requests, answers, record sets)
//   gzip.h       - gzip member reader, deflate helpers, gzip writer
//   cipher.h     - the hexadecimal string cipher
//   parcel.h     - TMBParcel, the goods container and its byte image
//   recordset.h  - TMBRecordSet, query results and backup files in record-set form
//   table.h      - TMBTable, the server's fixed-width list format
#pragma once

#include "middleware/parcel/cipher.h"
#include "middleware/parcel/gzip.h"
#include "middleware/parcel/parcel.h"
#include "middleware/parcel/recordset.h"
#include "middleware/parcel/synlz.h"
#include "middleware/parcel/table.h"
