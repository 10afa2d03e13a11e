// The stand-in's page scripts (".kri"): HTML with a few tags, documented in standin/README.md.
//   <%database ID%>              the database the queries run in
//   <%query NAME: SELECT ...%>   runs a query; ":x" in it binds the request parameter x
//   <%each NAME%>...<%end%>      repeats for every row of NAME
//   <%if NAME%>...<%else%>...<%end%>   NAME has rows (or, for param.x, x is not empty)
//   <%= NAME.COLUMN%>            a value, HTML-escaped (param.x: a request parameter)
//   <%raw NAME.COLUMN%>          a value as it is (for stored HTML bodies)
// Request text never becomes SQL: it is bound as a parameter or escaped into the page.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "standin/database.h"

namespace arkivo::standin {

using QueryRunner = std::function<QueryRows(const std::string& database, const std::string& sql,
                                            const std::map<std::string, std::string>& params)>;

// Nested blocks multiply: a short script over two rows could otherwise render without end and
// a page could outgrow the memory. Beyond either bound the script fails with a TaskError.
constexpr size_t kKriMaxSteps = 4'000'000;  // texts, values, queries and blocks rendered
constexpr size_t kKriMaxPageBytes = size_t{64} << 20;

// Renders a script; raises TaskError with the line of a mistake in the script.
std::string RenderKri(const std::string& script, const std::map<std::string, std::string>& params,
                      const QueryRunner& run);

std::string HtmlEscape(std::string_view text);

}  // namespace arkivo::standin
