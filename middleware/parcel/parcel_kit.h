// middleware/parcel: the message codecs every middleware exchange rides on.
//   synlz.h       - SynLZ block compression (wire packing of requests, answers, record sets)
//   cipher.h      - the hexadecimal string cipher
//   parcel.h      - TMBParcel, the goods container and its byte image
//   recordset.h   - TMBRecordSet, query results and backup files in record-set form, and the
//                   reader and writer of the record-set image
//   table.h       - TMBTable, the server's fixed-width list format
//   tasks.h       - the numbers of the middleware's tasks, functions and path types
//   task_frame.h  - the task port's length-prefixed request and answer frames
#pragma once

#include "middleware/parcel/cipher.h"
#include "middleware/parcel/parcel.h"
#include "middleware/parcel/recordset.h"
#include "middleware/parcel/synlz.h"
#include "middleware/parcel/table.h"
#include "middleware/parcel/task_frame.h"
#include "middleware/parcel/tasks.h"
