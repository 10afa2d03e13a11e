#include "standin/demo.h"

#include <zlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "platform/files.h"

namespace arkivo::standin {

namespace fs = std::filesystem;

namespace {

std::string Sql(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string Today() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (int k = 3; k >= 0; --k) png.push_back(static_cast<char>(n >> (8 * k)));
  std::string body = std::string(type, 4) + data;
  png += body;
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  for (int k = 3; k >= 0; --k) png.push_back(static_cast<char>(crc >> (8 * k)));
}

// A small picture: a colour band, enough to see that images are published.
std::string Picture(uint8_t r, uint8_t g, uint8_t b) {
  const int w = 160, h = 90;
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < w; ++x) {
      const int shade = 255 - 120 * x / w;
      raw.push_back(static_cast<char>(r * shade / 255));
      raw.push_back(static_cast<char>(g * shade / 255));
      raw.push_back(static_cast<char>(b * shade / 255));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  packed.resize(size);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  for (uint32_t v : {static_cast<uint32_t>(w), static_cast<uint32_t>(h)})
    for (int k = 3; k >= 0; --k) header.push_back(static_cast<char>(v >> (8 * k)));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", "");
  return png;
}

struct Item {
  const char* id;
  const char* name;
  const char* body;
};

const Item kItems[] = {
    {"01", "入门指南", "<p>本章介绍如何开始使用文档编辑工具。</p>"},
    {"0101", "安装", "<p>安装程序会把编辑工具复制到本机，并创建设置文件。</p>"},
    {"010101", "系统要求",
     "<p>需要一台能连接中间件服务器的电脑。</p><ul><li>网络连接</li><li>中间件账号</li></ul>"},
    {"010102", "安装步骤", "<p>解压安装包，运行程序，按提示填写服务器地址。</p>"},
    {"0102", "首次登录", "<p>输入中间件账号和密码即可登录。密码错误五次后程序会退出。</p>"},
    {"0103", "界面概览", "<p>主窗口左侧是目录树，右侧是正文编辑器和图片列表。</p>"},
    {"010301", "目录树", "<p>目录树按条目编号排列，选中条目后可以编辑它的正文。</p>"},
    {"010302", "正文编辑器", "<p>正文是 HTML，可以使用模板和标记。</p>"},
    {"02", "编辑资料", "<p>本章说明条目的新建、修改和删除。</p>"},
    {"0201", "新建条目", "<p>可以在同一层或下一层添加条目，编号自动分配。</p>"},
    {"0202", "插入与删除", "<p>插入条目时，后面的条目编号会自动后移。</p>"},
    {"0203", "图片管理", "<p>每个条目可以有多张图片，图片保存在服务器的图片目录中。</p>"},
    {"020301", "上传图片", "<p>选择本地图片文件并填写说明即可上传。</p>"},
    {"020302", "下载图片", "<p>图片可以保存到本地。</p>"},
    {"0204", "查找与替换", "<p>可以在当前正文中查找，也可以在所有正文中替换。</p>"},
    {"03", "维护", "<p>本章介绍备份、还原和站点设置。</p>"},
    {"0301", "备份", "<p>备份会把三个数据表和文档目录保存到本地文件夹。</p>"},
    {"0302", "还原", "<p>还原会把备份文件夹中的内容写回服务器。</p>"},
    {"0303", "站点设置", "<p>项目名称、页面标题、封面和模板都可以修改。</p>"},
    {"0304", "发布脚本", "<p>服务器上的发布脚本可以在线编辑。</p>"},
};

}  // namespace

std::string ScriptFor(const char* script, const std::string& databaseId) {
  std::string text = script;
  for (size_t at; (at = text.find("#dbid#")) != std::string::npos;) text.replace(at, 6, databaseId);
  return text;
}

std::string SeedDemo(Service& service) {
  const Config& c = service.Settings();
  if (c.Databases.empty()) return "demo: no database configured";
  const std::string db = c.Databases.begin()->first;
  std::string said;
  const auto tables = service.Data().Query(
      db, "SELECT name FROM sqlite_master WHERE type='table' AND lower(name)='documents'", {});
  if (tables.rows.empty()) {
    const std::string today = Today();
    std::vector<std::string> sql = {
        " CREATE TABLE DocConfig(PrjName nvarchar(50) NULL, DocTemplate ntext NULL, PageHeader "
        "ntext NULL, FirstPage ntext NULL, TypeTemplate ntext NULL, TailTemplate ntext NULL)",
        " CREATE TABLE Documents(ItemId nvarchar(12) NULL, ItemName nvarchar(50) NULL, Children "
        "smallint NULL, ItemContent ntext NULL, CreateDate nvarchar(10) NULL, UpdateDate "
        "nvarchar(10) NULL, Author nvarchar(32) NULL, InternalId nvarchar(12) NULL)",
        " CREATE TABLE DocImages(ItemId nvarchar(12) NULL, ImageId int NULL, ImageFilename "
        "nvarchar(20) NULL, ImageExt nvarchar(8) NULL, ImageSize int NULL, ImageDesc nvarchar(50) "
        "NULL)",
        "INSERT INTO DocConfig VALUES (" + Sql("Arkivo 示例文档") + "," +
            Sql("<h1>#item_name#</h1>\r\n#item_content#") + "," +
            Sql("<div style=\"background:#246;color:#fff;padding:0.5em\">Arkivo 示例文档</div>") +
            "," + Sql("<h1>欢迎使用 Arkivo</h1><p>这是一套示例文档。</p>") + "," +
            Sql("<h2>#item_name#</h2>\r\n#item_list#") + "," + Sql("<p>#item_content#</p>") + ")"};
    for (const Item& item : kItems) {
      const std::string id = item.id;
      int children = 0;
      for (const Item& other : kItems) {
        const std::string o = other.id;
        if (o.size() == id.size() + (id.size() < 6 ? 2 : 3) && o.compare(0, id.size(), id) == 0)
          ++children;
      }
      sql.push_back(
          "INSERT INTO Documents (ItemId, ItemName, Children, ItemContent, CreateDate, "
          "UpdateDate, Author) VALUES (" +
          Sql(id) + "," + Sql(item.name) + "," + std::to_string(children) + "," + Sql(item.body) +
          "," + Sql(today) + "," + Sql(today) + ",'admin')");
    }
    const std::string picture1 = Picture(40, 110, 200), picture2 = Picture(200, 120, 40);
    sql.push_back("INSERT INTO DocImages VALUES ('020301', 1, 'demo1', '.png', " +
                  std::to_string(picture1.size()) + ", " + Sql("上传对话框") + ")");
    sql.push_back("INSERT INTO DocImages VALUES ('020301', 2, 'demo2', '.png', " +
                  std::to_string(picture2.size()) + ", " + Sql("图片列表") + ")");
    service.Data().Execute(db, sql);
    said += "demo: sample documentation written to database " + db;
  } else {
    said += "demo: database " + db + " already has tables, left alone";
  }
  const fs::path docs = service.Files().Root() / "documents";
  std::error_code ec;
  if (!fs::exists(docs / "showitem.kri", ec)) {
    fs::create_directories(docs / "images", ec);
    SaveStringToFile(ScriptFor(kShowItemScript, db), (docs / "showitem.kri").string());
    SaveStringToFile(ScriptFor(kGetDocTreeScript, db), (docs / "getdoctree.kri").string());
    SaveStringToFile(Picture(40, 110, 200), (docs / "images" / "demo1.png").string());
    SaveStringToFile(Picture(200, 120, 40), (docs / "images" / "demo2.png").string());
    said += "; published scripts and images under documents/";
  }
  return said;
}

}  // namespace arkivo::standin
