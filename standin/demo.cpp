/*
 * Fills an empty installation with sample documentation: three database tables and a documents
 * directory with two scripts and the images. SeedDemo does the work in two independent halves,
 * each skipped when its own marker is already there, so repeated runs leave existing content
 * alone. The constant tables feed both halves, which keeps image rows and image files in step. The
 * returned text reports what was done.
 */
#include "standin/demo.h"

#include <chrono>
#include <ctime>
#include <filesystem>

#include "platform/files.h"

namespace arkivo::standin {

namespace fs = std::filesystem;

namespace {

// Turns text into a quoted SQL literal by doubling each single quote, so it's becomes 'it''s'. The
// seed statements need this because Execute takes finished SQL strings without parameters.
std::string Sql(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Local calendar date, not UTC. The result is ten characters, which fits the nvarchar(10) date
// columns.
std::string Today() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

struct Item {
  const char* id;
  const char* name;
  const char* body;
};

// An id carries its parent's id as prefix: 010101 lies under 0101, which lies under 01. The img
// paths in the bodies must equal file plus ext of a row in kImages, or the page points to a
// picture that is not written.
const Item kItems[] = {
    {"01", "入门指南", "<p>本章介绍如何开始使用文档编辑工具。</p>"},
    {"0101", "安装", "<p>安装程序会把编辑工具复制到本机，并创建设置文件。</p>"},
    {"010101", "系统要求",
     "<p>需要一台能连接中间件服务器的电脑。</p><ul><li>网络连接</li><li>中间件账号</li></ul>"},
    {"010102", "安装步骤", "<p>解压安装包，运行程序，按提示填写服务器地址。</p>"},
    {"0102", "首次登录", "<p>输入中间件账号和密码即可登录。密码错误五次后程序会退出。</p>"},
    {"0103", "界面概览",
     "<p>主窗口左侧是目录树，右侧是正文编辑器和图片列表。</p>\n"
     "<br><center><img src=/documents/images/2024061009301512301.png border=0></center><br>\n"
     "<p>图片列表上方的按钮可以查看图片，也可以把图片引用到正文中，例如下面这张照片。</p>\n"
     "<br><center><img src=/documents/images/2024061110054187602.jpg border=0></center><br>"},
    {"010301", "目录树", "<p>目录树按条目编号排列，选中条目后可以编辑它的正文。</p>"},
    {"010302", "正文编辑器", "<p>正文是 HTML，可以使用模板和标记。</p>"},
    {"02", "编辑资料", "<p>本章说明条目的新建、修改和删除。</p>"},
    {"0201", "新建条目", "<p>可以在同一层或下一层添加条目，编号自动分配。</p>"},
    {"0202", "插入与删除", "<p>插入条目时，后面的条目编号会自动后移。</p>"},
    {"0203", "图片管理", "<p>每个条目可以有多张图片，图片保存在服务器的图片目录中。</p>"},
    {"020301", "上传图片",
     "<p>选择本地图片文件并填写说明即可上传。</p>\n"
     "<br><center><img src=/documents/images/2024061009322045701.png border=0></center><br>\n"
     "<p>上传后，图片出现在图片列表中。</p>\n"
     "<br><center><img src=/documents/images/2024061009335128902.png border=0></center><br>"},
    {"020302", "下载图片", "<p>图片可以保存到本地。</p>"},
    {"0204", "查找与替换", "<p>可以在当前正文中查找，也可以在所有正文中替换。</p>"},
    {"03", "维护", "<p>本章介绍备份、还原和站点设置。</p>"},
    {"0301", "备份", "<p>备份会把三个数据表和文档目录保存到本地文件夹。</p>"},
    {"0302", "还原", "<p>还原会把备份文件夹中的内容写回服务器。</p>"},
    {"0303", "站点设置", "<p>项目名称、页面标题、封面和模板都可以修改。</p>"},
    {"0304", "发布脚本", "<p>服务器上的发布脚本可以在线编辑。</p>"},
};

// The items' pictures: the row of DocImages and the picture of standin/demo/ behind it.
struct Image {
  // Must match an id in kItems; the numbering in the next field starts again at 1 for each item.
  const char* item;
  int id;
  const char* file;  // the server's name, as the client makes it
  const char* ext;
  const char* picture;
  const char* desc;
};

// Two rows may share one picture: photo.jpg is written twice, under different server names.
const Image kImages[] = {
    {"0103", 1, "2024061009301512301", ".png", "window.png", "主窗口"},
    {"0103", 2, "2024061110054187602", ".jpg", "photo.jpg", "示例照片"},
    {"020301", 1, "2024061009322045701", ".png", "upload.png", "上传对话框"},
    {"020301", 2, "2024061009335128902", ".png", "list.png", "图片列表"},
    {"020301", 3, "2024061110061203403", ".jpg", "photo.jpg", "示例照片"},
};

}  // namespace

// Replaces every #dbid# marker, six characters long, with the database id. The search restarts at
// the beginning each time, so the id must not contain the marker itself or the loop would not end.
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
  // The Documents table alone decides whether the database counts as seeded; lower() makes the
  // check independent of the name's case.
  const auto tables = service.Data().Query(
      db, "SELECT name FROM sqlite_master WHERE type='table' AND lower(name)='documents'", {});
  if (tables.rows.empty()) {
    const std::string today = Today();
    // DocConfig and DocImages are filled by position, so their values must follow the column order
    // given here.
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
        // Counts direct children only: ids grow by two digits per level up to six, then by three.
        // For 01 the length must be 4, giving 0101, 0102 and 0103, so 3; 010101 has length 6 and
        // is left to 0101.
        if (o.size() == id.size() + (id.size() < 6 ? 2 : 3) && o.compare(0, id.size(), id) == 0)
          ++children;
      }
      sql.push_back(
          "INSERT INTO Documents (ItemId, ItemName, Children, ItemContent, CreateDate, "
          "UpdateDate, Author) VALUES (" +
          Sql(id) + "," + Sql(item.name) + "," + std::to_string(children) + "," + Sql(item.body) +
          "," + Sql(today) + "," + Sql(today) + ",'admin')");
    }
    // ImageSize is taken from the same bytes that are later saved as the file, so the two agree.
    for (const Image& image : kImages)
      sql.push_back("INSERT INTO DocImages VALUES (" + Sql(image.item) + ", " +
                    std::to_string(image.id) + ", " + Sql(image.file) + ", " + Sql(image.ext) +
                    ", " + std::to_string(DemoPicture(image.picture).size()) + ", " +
                    Sql(image.desc) + ")");
    // One transaction covers tables and rows, so a failed statement does not leave a Documents
    // table that would block the next attempt.
    service.Data().Execute(db, sql);
    said += "demo: sample documentation written to database " + db;
  } else {
    said += "demo: database " + db + " already has tables, left alone";
  }
  const fs::path docs = service.Files().Root() / "documents";
  std::error_code ec;
  // Checked apart from the tables, so deleted files can be restored while the database stays
  // untouched. An existing showitem.kri skips the other script and the images too.
  if (!fs::exists(docs / "showitem.kri", ec)) {
    // Creates documents as well, being the parent of images; the saves below need both.
    fs::create_directories(docs / "images", ec);
    SaveStringToFile(ScriptFor(kShowItemScript, db), (docs / "showitem.kri").string());
    SaveStringToFile(ScriptFor(kGetDocTreeScript, db), (docs / "getdoctree.kri").string());
    for (const Image& image : kImages)
      SaveStringToFile(DemoPicture(image.picture),
                       (docs / "images" / (std::string(image.file) + image.ext)).string());
    said += "; published scripts and images under documents/";
  }
  return said;
}

}  // namespace arkivo::standin
