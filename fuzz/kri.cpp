// The stand-in's page scripts: any script renders or raises the documented script error; the
// queries it runs come from the script's own text, never from the request.
#include "standin/kri.h"

#include <map>
#include <string>

#include "fuzz/fuzz_util.h"

using namespace arkivo;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  const std::map<std::string, std::string> params = {{"id", "0101"},
                                                     {"q", "<b>\"Tom\" & 'Jerry'</b>"}};
  size_t calls = 0;
  const standin::QueryRunner run = [&](const std::string& database, const std::string& sql,
                                       const std::map<std::string, std::string>& bound) {
    Require(++calls <= standin::kKriMaxSteps, "more queries than a page may render pieces");
    Require(script.find(database) != std::string::npos, "the database name is not the script's");
    Require(script.find(sql) != std::string::npos, "the query is not the script's text");
    Require(&bound == &params, "the query is not given the request's parameters");
    standin::QueryRows rows;
    rows.columns = {"ItemId", "ItemName", "Body"};
    rows.rows.push_back({"0101", "Intro & <Start>", "<p>body</p>"});
    rows.rows.push_back({"0102", std::nullopt, ""});
    return rows;
  };
  try {
    standin::RenderKri(script, params, run);
  } catch (const standin::TaskError&) {
  }
  return 0;
}
