// Task 61 round trips per second against a real mbstandin process on loopback: the full
// accessor road (parcel, packing, multipart, HTTP, server, record set, dataset) next to a bare
// POST of the same request bytes, so the client's own share of the cost shows. The 1-row
// variants show the fixed cost of a request; the 20-row ones add a typical small answer. The
// 64 MiB pair reads a large record set with ReadRecordSet beside a bare POST that receives the
// same answer bytes, so the road's own cost for a large answer (unpacking the answer, loading
// the parcel and the record set) shows against the transfer alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "data/memdataset.h"
#include "middleware/parcel/recordset.h"
#include "middleware/parcel/cipher.h"
#include "middleware/parcel/synlz.h"
#include "middleware/parcel/tasks.h"
#include "middleware/services/accessor.h"
#include "middleware/services/connection.h"
#include "middleware/services/road.h"
#include "net/http_client.h"
#include "net/multipart.h"
#include "tests/session_fixture.h"
#include "tests/standin/standin_fixture.h"

namespace {

using namespace arkivo;
using testutil::kKey;
using testutil::kPassword;
using testutil::kUser;

constexpr int kTableRows = 20;
// As long as the boundaries the road draws, so both variants post bodies of the same size.
constexpr const char* kBoundary = "----1A2B3C4D123456789_kx_boundary";

std::string Query(int rows) {
  return "SELECT id, name, body FROM bench WHERE id <= " + std::to_string(rows) + " ORDER BY id";
}

// The stand-in process, a connection signed in to it and an accessor on "docdb" holding a
// 20-row table. Static, so the process is killed when the benchmark exits.
struct Fixture {
  testutil::Standin standin;
  testutil::SignedIn session{standin};
  TMBConnection& connection = session.connection;
  TMBAccessor& accessor = session.accessor;
  std::string error = session.error;

  Fixture() {
    if (!error.empty()) return;
    if (!accessor.ExecSQL("CREATE TABLE bench(id INTEGER, name VARCHAR(40), body TEXT)")) {
      error = "create: " + accessor.LastError;
      return;
    }
    for (int i = 1; i <= kTableRows; ++i) {
      const std::string n = std::to_string(i);
      if (!accessor.ExecSQL("INSERT INTO bench VALUES (" + n + ", '条目 " + n + "', '<p>第 " + n +
                            " 条的正文：编辑工具的说明文字。</p>')")) {
        error = "insert: " + accessor.LastError;
        return;
      }
    }
  }
};

// 64 rows of 1 MiB of hexadecimal text drawn at random: a 64 MiB record set that packing
// hardly shrinks, made by the server itself so that no request has to carry it.
constexpr int kBigRows = 64;
const std::string kBigQuery = "SELECT id, body FROM big ORDER BY id";

bool MakeBigTable(TMBAccessor& accessor, std::string& error) {
  if (!accessor.ExecSQL("CREATE TABLE big(id INTEGER, body TEXT)")) {
    error = "create big: " + accessor.LastError;
    return false;
  }
  for (int i = 1; i <= kBigRows; ++i) {
    if (!accessor.ExecSQL("INSERT INTO big VALUES (" + std::to_string(i) +
                          ", hex(randomblob(524288)))")) {
      error = "insert big: " + accessor.LastError;
      return false;
    }
  }
  return true;
}

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Rates(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.counters["round_trips"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AccessorRead(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const int rows = static_cast<int>(state.range(0));
  const std::string sql = Query(rows);
  TMBMemDataset dataset;
  for (auto _ : state) {
    if (!f.accessor.ReadDataset(sql, &dataset) || dataset.RecordCount() != rows)
      return state.SkipWithError(("read failed: " + f.accessor.LastError).c_str());
  }
  dataset.First();
  if (dataset.FieldByName("name").AsString() != "条目 1")
    return state.SkipWithError("the first row came back changed");
  Rates(state);
}

// The body the accessor posts for the query, built once the way the road builds it.
MemoryStream RequestBody(const std::string& sql, int32_t commandTimeout) {
  TMBParcel request;
  StartTaskRequest(request, kTaskQuery);
  request.PutStringGoods("DatabaseId", "docdb");
  request.PutStringGoods("SQLCommand", sql);
  request.PutBooleanGoods("EnableBCD", false);
  request.PutBooleanGoods("EnableFMTBCD", false);
  request.PutIntegerGoods("CommandTimeout", commandTimeout);
  request.PutBooleanGoods("UseQRS", true);
  request.SetEncryptKey(kKey);
  request.PutStringGoods("Ios_MB_UserId", EncryptString(kUser, kKey));
  request.PutStringGoods("Ios_MB_UserPassword", EncryptString(kPassword, kKey));
  MemoryStream packed;
  const uint8_t* image = request.SaveToBuffer();
  CompressBuffer(image, static_cast<size_t>(request.ImageSize()), packed);
  TMBMultipart form;
  form.AddPart("Mobile_Request", packed);
  MemoryStream body;
  form.BuildBody(kBoundary, body);
  return body;
}

void BM_BarePost(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const MemoryStream body =
      RequestBody(Query(static_cast<int>(state.range(0))), f.accessor.TaskTimeout());
  const std::string url = RoadUrl(false, "127.0.0.1", f.standin.WebPort(),
                                  "/mobile/mbaccessor" + f.connection.ActivePageExt);
  const std::string type = std::string("multipart/form-data; boundary=") + kBoundary;
  TSyncHttpClient http;
  http.AddHeader("Accept-Encoding", "identity");
  if (!f.connection.Cookie().empty()) http.AddHeader("Cookie", f.connection.Cookie());
  MemoryStream answer;
  for (auto _ : state) {
    if (!http.Post(url, body, type, answer) || http.StatusCode != 200 || answer.Size() == 0)
      return state.SkipWithError(("post failed: " + http.LastError()).c_str());
  }
  // The bytes are only worth timing if they are the request the accessor would send.
  MemoryStream plain;
  TMBParcel parcel;
  answer.Rewind();
  if (!DecompressStream(answer, plain) || !parcel.LoadFromStream(plain) ||
      !parcel.GetBooleanGoods("ProcessResult"))
    return state.SkipWithError("the bare request was not answered as a good read");
  Rates(state);
}

}  // namespace

Fixture& WithBigTable() {
  static Fixture& f = [] () -> Fixture& {
    Fixture& shared = Shared();
    if (shared.error.empty()) MakeBigTable(shared.accessor, shared.error);
    return shared;
  }();
  return f;
}

void BM_ReadRecordSet64MiB(benchmark::State& state) {
  Fixture& f = WithBigTable();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  TMBRecordSet records;
  for (auto _ : state) {
    if (!f.accessor.ReadRecordSet(kBigQuery, &records))
      return state.SkipWithError(("read failed: " + f.accessor.LastError).c_str());
  }
  state.counters["image_MiB"] = static_cast<double>(records.Image().size()) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * records.Image().size()));
}

void BM_BarePost64MiB(benchmark::State& state) {
  Fixture& f = WithBigTable();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const MemoryStream body = RequestBody(kBigQuery, f.accessor.TaskTimeout());
  const std::string url = RoadUrl(false, "127.0.0.1", f.standin.WebPort(),
                                  "/mobile/mbaccessor" + f.connection.ActivePageExt);
  const std::string type = std::string("multipart/form-data; boundary=") + kBoundary;
  TSyncHttpClient http;
  http.AddHeader("Accept-Encoding", "identity");
  if (!f.connection.Cookie().empty()) http.AddHeader("Cookie", f.connection.Cookie());
  std::string answer;
  for (auto _ : state) {
    if (!http.PostData(url, body.View(), type, answer) || http.StatusCode != 200 ||
        answer.size() < (size_t{32} << 20))
      return state.SkipWithError(("post failed: " + http.LastError()).c_str());
  }
  state.counters["answer_MiB"] = static_cast<double>(answer.size()) / (1 << 20);
}

BENCHMARK(BM_AccessorRead)->Arg(1)->Arg(kTableRows)->UseRealTime();
BENCHMARK(BM_BarePost)->Arg(1)->Arg(kTableRows)->UseRealTime();
BENCHMARK(BM_ReadRecordSet64MiB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePost64MiB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
