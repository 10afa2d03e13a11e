// The catalogue's rows: the project settings (DocConfig), the items (Documents) and their images
// (DocImages), read from datasets and written through the accessor. Every value carries a
// presence flag, set when it was read from a non-null column or assigned through its setter; only
// flagged values are written, so a column the object never held stays null in the table.
// Texts are read without leading and trailing characters below code 33.
//
// As everywhere in the kit, the accessor operations answer false / nullptr and leave the reason in
// the accessor's LastError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/sql.h"
#include "data/memdataset.h"
#include "middleware/services/accessor.h"

namespace arkivo {

struct CatalogueColumns;


// An item's properties without its body: what the catalogue tree shows.
class TDocProp {
 public:
  enum class Field { ItemId, ItemName, Children, CreateDate, UpdateDate, Author, InternalId };

  // The current row; nullptr when the dataset is closed or empty. A missing column reads as null.
  static std::unique_ptr<TDocProp> ReadFromDataset(TDataSet& dataset);

  const std::string& ItemId() const { return item_id_; }
  const std::string& ItemName() const { return item_name_; }
  int16_t Children() const { return children_; }
  const std::string& CreateDate() const { return create_date_; }
  const std::string& UpdateDate() const { return update_date_; }
  const std::string& Author() const { return author_; }
  const std::string& InternalId() const { return internal_id_; }
  bool Has(Field field) const { return (present_ >> static_cast<unsigned>(field) & 1u) != 0; }

  void SetItemName(std::string value);
  void SetInternalId(std::string value);

 private:
  friend struct CatalogueColumns;
  std::string item_id_, item_name_;
  int16_t children_ = 0;
  std::string create_date_, update_date_, author_, internal_id_;
  uint32_t present_ = 0;
};

class TDocPropList {
 public:
  // One element per row of the caller's query, in answer order; nullptr when the query fails.
  static std::unique_ptr<TDocPropList> Load(TMBAccessor& accessor, const std::string& sql);

  int Count() const { return static_cast<int>(items_.size()); }
  TDocProp& Items(int index) { return *items_.at(static_cast<size_t>(index)); }
  const TDocProp& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  void Add(std::unique_ptr<TDocProp> item) { items_.push_back(std::move(item)); }

 private:
  std::vector<std::unique_ptr<TDocProp>> items_;
};

// A whole item, body included.
class TDocuments {
 public:
  enum class Field {
    ItemId,
    ItemName,
    Children,
    ItemContent,
    CreateDate,
    UpdateDate,
    Author,
    InternalId
  };

  static std::unique_ptr<TDocuments> ReadFromDataset(TDataSet& dataset);
  // The first row of "SELECT * FROM Documents [WHERE condition]"; nullptr when the query fails or
  // answers no row (LastError is then empty).
  static std::unique_ptr<TDocuments> Load(TMBAccessor& accessor, const std::string& condition);
  // An empty, open table with the columns of Documents.
  static std::unique_ptr<TMBMemDataset> NewDataset();

  // One new row holding the flagged values.
  bool AppendToTable(TMBAccessor& accessor) const;
  // The rows matching the condition get the flagged values; the other columns become null.
  bool UpdateTable(TMBAccessor& accessor, const std::string& condition) const;
  // The rows matching the condition get the flagged values and keep their other columns: a
  // write that changes a body or a name leaves what another editor changed in the same row
  // meanwhile (its name, its child counter) as it is.
  bool UpdateFlagged(TMBAccessor& accessor, const std::string& condition) const;

  const std::string& ItemId() const { return item_id_; }
  const std::string& ItemName() const { return item_name_; }
  int16_t Children() const { return children_; }
  const std::string& ItemContent() const { return item_content_; }
  const std::string& CreateDate() const { return create_date_; }
  const std::string& UpdateDate() const { return update_date_; }
  const std::string& Author() const { return author_; }
  const std::string& InternalId() const { return internal_id_; }
  bool Has(Field field) const { return (present_ >> static_cast<unsigned>(field) & 1u) != 0; }

  void SetItemId(std::string value);
  void SetItemName(std::string value);
  void SetChildren(int16_t value);
  void SetItemContent(std::string value);
  void SetCreateDate(std::string value);
  void SetUpdateDate(std::string value);
  void SetAuthor(std::string value);

 private:
  friend struct CatalogueColumns;
  std::string item_id_, item_name_;
  int16_t children_ = 0;
  std::string item_content_, create_date_, update_date_, author_, internal_id_;
  uint32_t present_ = 0;
};

// Whole items, one element per row of a query (BodiesSql); nullptr when it fails.
class TDocumentsList {
 public:
  static std::unique_ptr<TDocumentsList> Load(TMBAccessor& accessor, const std::string& sql);

  int Count() const { return static_cast<int>(items_.size()); }
  TDocuments& Items(int index) { return *items_.at(static_cast<size_t>(index)); }
  const TDocuments& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  void Add(std::unique_ptr<TDocuments> item) { items_.push_back(std::move(item)); }

 private:
  std::vector<std::unique_ptr<TDocuments>> items_;
};

class TDocImages {
 public:
  enum class Field { ItemId, ImageId, ImageFilename, ImageExt, ImageSize, ImageDesc };

  static std::unique_ptr<TDocImages> ReadFromDataset(TDataSet& dataset);
  // An empty, open table with the columns of DocImages.
  static std::unique_ptr<TMBMemDataset> NewDataset();

  bool AppendToTable(TMBAccessor& accessor) const;
  bool UpdateTable(TMBAccessor& accessor, const std::string& condition) const;

  const std::string& ItemId() const { return item_id_; }
  int32_t ImageId() const { return image_id_; }
  const std::string& ImageFilename() const { return image_filename_; }
  const std::string& ImageExt() const { return image_ext_; }
  int32_t ImageSize() const { return image_size_; }
  const std::string& ImageDesc() const { return image_desc_; }
  bool Has(Field field) const { return (present_ >> static_cast<unsigned>(field) & 1u) != 0; }

  void SetItemId(std::string value);
  void SetImageId(int32_t value);
  void SetImageFilename(std::string value);
  void SetImageExt(std::string value);
  void SetImageSize(int32_t value);
  void SetImageDesc(std::string value);

 private:
  friend struct CatalogueColumns;
  std::string item_id_;
  int32_t image_id_ = 0;
  std::string image_filename_, image_ext_;
  int32_t image_size_ = 0;
  std::string image_desc_;
  uint32_t present_ = 0;
};

class TDocImagesList {
 public:
  // The images the query answers, one element per row; nullptr when it fails.
  static std::unique_ptr<TDocImagesList> Load(TMBAccessor& accessor, const std::string& condition,
                                              const std::string& order, const std::string& prefix);

  int Count() const { return static_cast<int>(items_.size()); }
  TDocImages& Items(int index) { return *items_.at(static_cast<size_t>(index)); }
  const TDocImages& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  void Add(std::unique_ptr<TDocImages> item) { items_.push_back(std::move(item)); }

 private:
  std::vector<std::unique_ptr<TDocImages>> items_;
};

// The project's page templates; read only.
class TDocConfig {
 public:
  enum class Field { PrjName, DocTemplate, PageHeader, FirstPage, TypeTemplate, TailTemplate };

  static std::unique_ptr<TDocConfig> ReadFromDataset(TDataSet& dataset);
  // The first row of "SELECT * FROM DocConfig [WHERE condition]"; nullptr when the query fails or
  // answers no row (LastError is then empty).
  static std::unique_ptr<TDocConfig> Load(TMBAccessor& accessor, const std::string& condition);

  const std::string& PrjName() const { return prj_name_; }
  const std::string& DocTemplate() const { return doc_template_; }
  const std::string& PageHeader() const { return page_header_; }
  const std::string& FirstPage() const { return first_page_; }
  const std::string& TypeTemplate() const { return type_template_; }
  const std::string& TailTemplate() const { return tail_template_; }
  bool Has(Field field) const { return (present_ >> static_cast<unsigned>(field) & 1u) != 0; }

 private:
  friend struct CatalogueColumns;
  std::string prj_name_, doc_template_, page_header_, first_page_, type_template_, tail_template_;
  uint32_t present_ = 0;
};

}  // namespace arkivo
