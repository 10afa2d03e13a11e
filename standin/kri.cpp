/*
 * Renders page scripts in two passes. The parser turns the text into a tree of nodes, with the
 * content of blocks nested inside them, and the context then walks that tree, running queries and
 * appending to one output string. Query results and the current row of each are kept by name in
 * the context, so a query has to be rendered before the values and loops that use it. Mistakes in
 * either pass are thrown as TaskError.
 */
#include "standin/kri.h"

#include <memory>
#include <vector>

#include "platform/text.h"

namespace arkivo::standin {

namespace {

// a holds the text, the database, the query name or the condition; b holds the SQL or the column.
// body is the content of a block and other its else branch.
struct Node {
  enum Kind { Text, Database, Query, Each, If, Output, Raw } kind;
  std::string a, b;  // text / name / column
  std::vector<Node> body, other;
};

// Recursive descent over s: nested Block calls share pos, so each goes on where the inner one
// stopped. The script must outlive the parser, but nodes hold copies.
struct Parser {
  // Far more than a page needs, and few enough that parsing and rendering cannot exhaust the
  // stack.
  static constexpr int kMaxNesting = 64;
  const std::string& s;
  size_t pos = 0;
  int depth = 0;

  int Line(size_t at) const {
    int line = 1;
    for (size_t i = 0; i < at && i < s.size(); ++i) line += s[i] == '\n';
    return line;
  }
  [[noreturn]] void Error(size_t at, const std::string& what) const {
    throw TaskError("Script error at line " + std::to_string(Line(at)) + ": " + what);
  }

  // Parses until an <%end%> or <%else%> (returned in stop) or the end of the script.
  std::vector<Node> Block(std::string* stop) {
    std::vector<Node> out;
    while (pos < s.size()) {
      const size_t open = s.find("<%", pos);
      // Text up to the next tag, or to the end when there is none, becomes one node. "Hi <%=
      // q.A%>!" gives the text "Hi ", an output of q and A, and the text "!".
      if (open != pos) {
        const size_t end = open == std::string::npos ? s.size() : open;
        out.push_back(Node{Node::Text, s.substr(pos, end - pos), "", {}, {}});
        pos = end;
        continue;
      }
      // The first "%>" closes the tag, so SQL in a query cannot contain that pair.
      const size_t close = s.find("%>", open);
      if (close == std::string::npos) Error(open, "a tag is not closed");
      std::string tag(TrimBelow33(std::string_view(s).substr(open + 2, close - open - 2)));
      pos = close + 2;
      if (tag == "end" || tag == "else") {
        // Only the outermost call passes no stop, and there no block is open to be ended.
        if (stop == nullptr) Error(open, "unexpected <%" + tag + "%>");
        *stop = tag;
        return out;
      }
      auto word_end = tag.find_first_of(" :");
      std::string word = tag.substr(0, word_end);
      std::string rest =
          word_end == std::string::npos ? "" : std::string(TrimBelow33(tag.substr(word_end)));
      // Allows "<%=q.A%>" without a blank, where the word would otherwise be "=q.A".
      if (tag.rfind("=", 0) == 0) {
        word = "=";
        rest = std::string(TrimBelow33(tag.substr(1)));
      }
      if (word == "database") {
        out.push_back(Node{Node::Database, rest, "", {}, {}});
      } else if (word == "query") {
        // Only the first colon separates, so "q: SELECT :id" gives the name "q" and keeps ":id" in
        // the SQL.
        const size_t colon = rest.find(':');
        if (colon == std::string::npos) Error(open, "query needs NAME: SQL");
        out.push_back(Node{Node::Query,
                           std::string(TrimBelow33(rest.substr(0, colon))),
                           std::string(TrimBelow33(rest.substr(colon + 1))),
                           {},
                           {}});
      } else if (word == "each" || word == "if") {
        // depth counts the open blocks: the 64th level is accepted and the 65th refused. It is not
        // lowered on errors, since these abandon the parser.
        if (depth == kMaxNesting)
          Error(open, "blocks nested deeper than " + std::to_string(kMaxNesting) + " levels");
        ++depth;
        Node n{word == "each" ? Node::Each : Node::If, rest, "", {}, {}};
        std::string ended;
        n.body = Block(&ended);
        if (ended.empty()) Error(open, "<%" + word + "%> without <%end%>");
        if (ended == "else") {
          if (word == "each") Error(open, "<%each%> has no <%else%>");
          n.other = Block(&ended);
          // Catches a second else as well as a script that ends inside the else branch.
          if (ended != "end") Error(open, "<%else%> without <%end%>");
        }
        --depth;
        out.push_back(std::move(n));
      } else if (word == "=" || word == "raw") {
        // Split at the first dot: "param.x.y" asks for the parameter "x.y".
        const size_t dot = rest.find('.');
        if (dot == std::string::npos) Error(open, "a value is written NAME.COLUMN");
        out.push_back(Node{word == "=" ? Node::Output : Node::Raw,
                           rest.substr(0, dot),
                           rest.substr(dot + 1),
                           {},
                           {}});
      } else {
        Error(open, "unknown tag <%" + word + "%>");
      }
    }
    // An empty stop tells the caller that the script ran out before the block was closed.
    if (stop != nullptr) stop->clear();
    return out;
  }
};

// State of one rendering, shared by all levels of Render. params and run are references and must
// outlive it.
struct Context {
  const std::map<std::string, std::string>& params;
  const QueryRunner& run;
  std::string database;
  std::map<std::string, QueryRows> results;
  std::map<std::string, size_t> current;  // the row each name stands on
  size_t steps = 0;

  std::string Value(const std::string& name, const std::string& column) {
    if (name == "param") {
      auto it = params.find(column);
      return it == params.end() ? "" : it->second;
    }
    auto r = results.find(name);
    if (r == results.end()) throw TaskError("No query named " + name);
    const QueryRows& q = r->second;
    const size_t row = current[name];
    // A query without rows gives empty values. This comes before the column search, so a wrong
    // column name is reported only when there is a row.
    if (row >= q.rows.size()) return "";
    for (size_t c = 0; c < q.columns.size(); ++c)
      if (SameTextAscii(q.columns[c], column)) return q.rows[row][c].value_or("");
    throw TaskError("No column " + column + " in " + name);
  }

  void Render(const std::vector<Node>& nodes, std::string& out) {
    for (const Node& n : nodes) {
      // Counted across all levels and repetitions: one text in two nested loops of 2000 rows each
      // makes 4,000,000 steps for the text alone, and the loops' own steps push it over the limit.
      if (++steps > kKriMaxSteps)
        throw TaskError("The script renders more than " + std::to_string(kKriMaxSteps) +
                        " pieces.");
      if (out.size() > kKriMaxPageBytes)
        throw TaskError("The page grows beyond " + std::to_string(kKriMaxPageBytes) + " bytes.");
      switch (n.kind) {
        case Node::Text:
          out += n.a;
          break;
        case Node::Database:
          // Stays in force for later queries, even after the block that set it ends.
          database = n.a;
          break;
        case Node::Query:
          if (database.empty()) throw TaskError("No database named before query " + n.a);
          // A repeated name replaces the earlier rows. Only request parameters are passed, so a
          // query inside a loop cannot bind values of the outer row.
          results[n.a] = run(database, n.b, params);
          current[n.a] = 0;
          break;
        case Node::Each: {
          // Queries in the body may add results; std::map keeps r valid through that.
          auto r = results.find(n.a);
          if (r == results.end()) throw TaskError("No query named " + n.a);
          for (size_t i = 0; i < r->second.rows.size(); ++i) {
            current[n.a] = i;
            Render(n.body, out);
          }
          // Values after the loop read the first row again, as they did before it.
          current[n.a] = 0;
          break;
        }
        case Node::If: {
          bool yes;
          if (n.a.rfind("param.", 0) == 0) {
            yes = !Value("param", n.a.substr(6)).empty();
          } else {
            auto r = results.find(n.a);
            // A name without a query counts as false here, while loops and values throw.
            yes = r != results.end() && !r->second.rows.empty();
          }
          Render(yes ? n.body : n.other, out);
          break;
        }
        case Node::Output:
          out += HtmlEscape(Value(n.a, n.b));
          break;
        case Node::Raw:
          out += Value(n.a, n.b);
          break;
      }
    }
  }
};

}  // namespace

// Works character by character, so the ampersands it adds are not escaped again, but text that is
// already escaped would be. Both kinds of quotes are replaced, so a value also fits inside a
// quoted attribute.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string RenderKri(const std::string& script, const std::map<std::string, std::string>& params,
                      const QueryRunner& run) {
  Parser p{script};
  // The whole script is parsed before anything runs, so a syntax mistake near its end is reported
  // without a query having been made.
  const std::vector<Node> nodes = p.Block(nullptr);
  Context context{params, run, "", {}, {}};
  std::string out;
  context.Render(nodes, out);
  return out;
}

}  // namespace arkivo::standin
