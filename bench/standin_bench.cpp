// The stand-in under load on loopback with keep-alive: requests per second for a 100-row query
// (task 61) and for a statement (task 107), and rows per second for saving 10 000 rows (task 62).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "data/memdataset.h"
#include "middleware/parcel/cipher.h"
#include "middleware/parcel/recordset.h"
#include "middleware/parcel/synlz.h"
#include "middleware/parcel/tasks.h"
#include "net/http_client.h"
#include "net/multipart.h"
#include "standin/server.h"

namespace {

using namespace arkivo;
using namespace arkivo::standin;

// Client::Prepare gives this one key to the parcel and also encrypts the user id and password with
// it, so both uses stay in step.
constexpr const char* kKey = "p3dq#4mv-t7e0hr22x&=ub";

// The service and server run inside the benchmark process, with Run on a thread of its own. The
// server is built on a reference to *service, so service is declared first and destroyed after it.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<Service> service;
  std::unique_ptr<Server> server;
  std::thread runner;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("arkivo-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Config c;
    c.FileName = (dir / "standin.json").string();
    // No fixed port is set here; clients ask server->WebPort() for the one to use, after Listen
    // has run.
    c.WebPort = 0;
    c.TaskPort = 0;
    // Must name the same user and password that Client::Prepare sends. The account holds the hash,
    // the request the encrypted password.
    c.Accounts["bench"] = HashPassword("bench-pass");
    service = std::make_unique<Service>(c);
    server = std::make_unique<Server>(*service);
    server->Listen();
    runner = std::thread([this] { server->Run(); });
    std::vector<std::string> sql = {
        "CREATE TABLE Documents(ItemId nvarchar(12) NULL, ItemName nvarchar(50) NULL, Children "
        "smallint NULL, ItemContent ntext NULL, CreateDate nvarchar(10) NULL, UpdateDate "
        "nvarchar(10) NULL, Author nvarchar(32) NULL, InternalId nvarchar(12) NULL)",
        "CREATE TABLE Saved(ItemId nvarchar(12) NULL, ItemName nvarchar(50) NULL, Children "
        "smallint NULL)"};
    // Ids are two pairs of digits from 01 to 10: i = 0 gives "0101", i = 37 gives "0408", i = 99
    // gives "1010". Statement updates the row "0101".
    for (int i = 0; i < 100; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "%02d%02d", 1 + i / 10, 1 + i % 10);
      sql.push_back(std::string("INSERT INTO Documents VALUES ('") + id + "', 'Item " + id +
                    "', 0, '<p>body of the item</p>', '2026-12-15', '2026-12-15', 'bench', NULL)");
    }
    service->Data().Execute("docdb", sql);
  }
  ~Fixture() {
    server->Stop();
    // The listener threads end with the process; the folder goes now.
    runner.detach();
    std::filesystem::remove_all(dir);
  }
};

// Built on the first call and never deleted, so every benchmark shares one server and its tables,
// and changes made by one run are still there for the next.
Fixture& Shared() {
  static Fixture* f = new Fixture;
  return *f;
}

// One client with a kept connection; requests are packed once and posted again and again.
class Client {
 public:
  explicit Client(int port)
      : url_("http://127.0.0.1:" + std::to_string(port) + "/mobile/mbaccessor.avk") {}

  // Call it once the request holds all its own goods: the parcel is packed into body_ here, and
  // whatever is added to it later is not sent.
  void Prepare(TMBParcel& request) {
    request.SetEncryptKey(kKey);
    request.PutStringGoods("Ios_MB_UserId", EncryptString("bench", kKey));
    request.PutStringGoods("Ios_MB_UserPassword", EncryptString("bench-pass", kKey));
    MemoryStream packed;
    // Kept apart from the CompressBuffer call, since C++ does not fix the order in which arguments
    // are evaluated.
    const uint8_t* image = request.SaveToBuffer();  // sets ImageSize
    CompressBuffer(image, static_cast<size_t>(request.ImageSize()), packed);
    TMBMultipart form;
    form.AddPart("Mobile_Request", packed);
    form.BuildBody("----bench_kx_boundary", body_);
  }

  // True only if the post, the unpacking, the loading and the server's ProcessResult all succeed.
  // A failed post leaves its reason in the answer's LastError, where Query100 looks for it.
  // Unpacking counts towards the measured time.
  bool Post(TMBParcel& answer) {
    if (!http_.Post(url_, body_, "multipart/form-data; boundary=----bench_kx_boundary",
                    response_)) {
      answer.PutStringGoods("LastError", http_.LastError());
      return false;
    }
    MemoryStream plain;
    return DecompressStream(response_, plain) && answer.LoadFromStream(plain) &&
           answer.GetBooleanGoods("ProcessResult");
  }

 private:
  std::string url_;
  TSyncHttpClient http_;
  MemoryStream body_, response_;
};

// The goods that all three benchmarks share; each adds its own and then calls Prepare.
TMBParcel Request(int task) {
  TMBParcel r;
  r.PutStringGoods("SystemFlag", "Mobile_Request");
  r.PutIntegerGoods("TaskId", task);
  r.PutStringGoods("DatabaseId", "docdb");
  return r;
}

void Query100(benchmark::State& state) {
  Client client(Shared().server->WebPort());
  TMBParcel r = Request(kTaskQuery);
  r.PutStringGoods("SQLCommand", "SELECT * FROM Documents ORDER BY ItemId");
  r.PutBooleanGoods("UseQRS", true);
  client.Prepare(r);
  TMBParcel answer;
  for (auto _ : state)
    if (!client.Post(answer))
      state.SkipWithError(("query failed: " + answer.GetStringGoods("LastError")).c_str());
  state.SetItemsProcessed(state.iterations());
}

// Each request adds one to Children of a single row, so the table keeps its 100 rows however many
// iterations run.
void Statement(benchmark::State& state) {
  Client client(Shared().server->WebPort());
  TMBParcel r = Request(kTaskExecuteSql);
  r.PutStringGoods("SQLCommand", "update Documents set Children=Children+1 where ItemId='0101'");
  client.Prepare(r);
  TMBParcel answer;
  for (auto _ : state)
    if (!client.Post(answer)) state.SkipWithError("statement failed");
  state.SetItemsProcessed(state.iterations());
}

// The 10 000 rows are built and packed before the loop, so the timing covers only posting them and
// reading the answer. Ids run from 100000 to 109999, all distinct and within the 12 characters of
// the field.
void Save10k(benchmark::State& state) {
  TMBMemDataset ds;
  ds.FieldDefs().Add("ItemId", ftString, 12);
  ds.FieldDefs().Add("ItemName", ftString, 50);
  ds.FieldDefs().Add("Children", ftSmallint);
  ds.Open();
  for (int i = 0; i < 10000; ++i) {
    ds.Append();
    ds.Fields(0).SetAsString(std::to_string(100000 + i));
    ds.Fields(1).SetAsString("Saved item " + std::to_string(i));
    ds.Fields(2).SetAsInteger(i % 5);
    ds.Post();
  }
  TMBRecordSet rs;
  rs.LoadFromDataset(ds);
  MemoryStream stream;
  rs.SaveToStream(stream);
  Client client(Shared().server->WebPort());
  TMBParcel r = Request(kTaskSaveDataset);
  r.PutStringGoods("TableName", "Saved");
  // The stream is passed by address; declared before r, it outlives the parcel.
  r.PutMemoryStreamGoods("Dataset", &stream);
  r.PutStringGoods("Condition", "1=1");
  r.PutBooleanGoods("UseQRS", true);
  client.Prepare(r);
  TMBParcel answer;
  for (auto _ : state)
    if (!client.Post(answer)) state.SkipWithError("save failed");
  // Counts rows, not requests: 10 iterations make 100 000 items.
  state.SetItemsProcessed(state.iterations() * 10000);
}

}  // namespace

// Wall-clock time, because the server works on other threads and the client's own CPU time would
// leave out the wait for it.
BENCHMARK(Query100)->UseRealTime();
BENCHMARK(Statement)->UseRealTime();
BENCHMARK(Save10k)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
