// The numbers of the middleware's tasks and functions, shared by the client kit and the
// stand-in server so that both speak them from one place. Each road reads its own number
// ("TaskId" or "FunctionId"), so the same value may mean different things on two roads.
#pragma once

#include <cstdint>

namespace arkivo {

// "/mobile/mbreceiver": sign-in, the web session and its bindings ("TaskId").
constexpr int32_t kTaskSignIn = 12;
constexpr int32_t kTaskCreateSession = 1;
constexpr int32_t kTaskRemoveSession = 2;
constexpr int32_t kTaskHeartbeat = 3;
constexpr int32_t kTaskBindStrProp = 7;
constexpr int32_t kTaskBindIntProp = 8;
constexpr int32_t kTaskBindRoleId = 10;

// "mobile/mbaccessor": the database tasks ("TaskId").
constexpr int32_t kTaskDatabaseInfo = 49;
constexpr int32_t kTaskExecBatchSql = 55;
constexpr int32_t kTaskQuery = 61;
constexpr int32_t kTaskSaveDataset = 62;
constexpr int32_t kTaskAppendRecord = 63;
constexpr int32_t kTaskUpdateRecord = 64;
constexpr int32_t kTaskNewKeyFieldId = 66;
constexpr int32_t kTaskExecuteSql = 107;
constexpr int32_t kTaskCommitMerge = 128;
constexpr int32_t kTaskTableExists = 158;

// "/mobile/mbfinder": facts of the node ("TaskId").
constexpr int32_t kTaskServerDateTime = 12;

// "/common/remotefiles": the remote file functions ("FunctionId").
constexpr int32_t kFileDiskList = 1;
constexpr int32_t kFileList = 3;
constexpr int32_t kFileCreateDirectory = 4;
constexpr int32_t kFileDelete = 10;
constexpr int32_t kFileGetPath = 13;
constexpr int32_t kFileRead = 17;
constexpr int32_t kFileWrite = 18;
constexpr int32_t kFileDirectoryExists = 20;

// Path types of kFileGetPath.
constexpr int32_t kPathWebRoot = 28;
constexpr int32_t kPathDialogStart = 0;  // where the remote open dialog starts by default

// The task port: files in blocks, FTP seats and the plug-in call ("TaskId").
constexpr int32_t kTaskFileSize = 33;
constexpr int32_t kTaskCreateFile = 34;
constexpr int32_t kTaskReadBlock = 35;
constexpr int32_t kTaskWriteBlock = 36;
constexpr int32_t kTaskPluginCall = 53;
constexpr int32_t kTaskApplySeat = 175;
constexpr int32_t kTaskReleaseSeat = 176;
constexpr int32_t kTaskEndUpload = 193;

// Functions of the "remotefiles" plug-in behind kTaskPluginCall ("FunctionId" of the inner
// parcel).
constexpr int32_t kPluginCreateFolder = 4;
constexpr int32_t kPluginFolderObjects = 26;

}  // namespace arkivo
