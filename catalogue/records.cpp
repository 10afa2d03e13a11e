/*
 * Maps catalogue records to and from database rows through one column table per record type.
 * Reading resolves those columns in a dataset, copies the values that are not null and sets a
 * presence bit for each; writing sends the columns whose bit is set, either as a one-row dataset
 * or as a parcel. The public methods are thin wrappers that pick the record type, the table and
 * the accessor call. Failures come back as nullptr or false, and exceptions caught here leave
 * their text in the accessor's LastError.
 */
#include "catalogue/records.h"

#include <exception>
#include <functional>
#include <variant>

#include "platform/text.h"

namespace arkivo {

// One column of a table: its name, the record's flag and member, and its type in a dataset built
// for writing.
template <class T>
struct Column {
  const char* name;
  typename T::Field field;
  // The alternative held decides how a value moves: a string member goes through the string calls,
  // both integer kinds through the integer calls.
  std::variant<std::string T::*, int16_t T::*, int32_t T::*> member;
  // Type and size serve NewDataset alone; reading finds a column by name and converts to the
  // member's type.
  TFieldType type;
  int size;
};

// The generic half of the mapping. Of has no general definition, so a new record type needs its
// own specialisation, placed before the first wrapper that uses it.
struct CatalogueColumns {
  template <class T>
  static const std::vector<Column<T>>& Of();

  template <class T>
  static void Flag(T& record, typename T::Field field) {
    // The enumerator's value is the bit number: a field with value 3 sets 1u << 3, which is 8.
    // Other bits stay, so flags only add up.
    record.present_ |= 1u << static_cast<unsigned>(field);
  }

  // The dataset's fields in column order; a missing column gives nullptr and reads as null.
  template <class T>
  static std::vector<TField*> Resolve(const TDataSet& dataset) {
    // The result runs parallel to Of<T>(), with nullptr entries kept, because ReadRow pairs field
    // and column by index.
    std::vector<TField*> fields;
    for (const Column<T>& c : Of<T>()) fields.push_back(dataset.FindField(c.name));
    return fields;
  }

  template <class T>
  static void ReadRow(T& record, const std::vector<TField*>& fields) {
    const auto& columns = Of<T>();
    for (size_t i = 0; i < columns.size(); ++i) {
      const TField* f = fields[i];
      // A null leaves both the member and its flag untouched, so a later write of this record
      // leaves the column out instead of storing an empty value.
      if (f == nullptr || f->IsNull()) continue;
      Flag(record, columns[i].field);
      std::visit(
          [&](auto member) {
            using Value = std::remove_reference_t<decltype(record.*member)>;
            // The flag is set before the text is trimmed, so a value that trims down to nothing
            // still counts as present.
            if constexpr (std::is_same_v<Value, std::string>)
              record.*member = std::string(TrimBelow33(f->AsString()));
            else
              record.*member = static_cast<Value>(f->AsInteger());
          },
          columns[i].member);
    }
  }

  // Reads the row the cursor stands on and does not move it; the caller chooses the row. An
  // inactive or empty dataset gives nullptr, which here means no record and is not reported as an
  // error.
  template <class T>
  static std::unique_ptr<T> ReadFromDataset(TDataSet& dataset) {
    if (!dataset.Active() || dataset.IsEmpty()) return nullptr;
    auto record = std::make_unique<T>();
    ReadRow(*record, Resolve<T>(dataset));
    return record;
  }

  template <class T>
  static std::unique_ptr<TMBMemDataset> NewDataset() {
    auto dataset = std::make_unique<TMBMemDataset>();
    // Definitions are added in column order before Open creates the fields, so field i of the
    // dataset is column i of Of<T>(). Store relies on that.
    for (const Column<T>& c : Of<T>()) dataset->FieldDefs().Add(c.name, c.type, c.size);
    dataset->Open();
    return dataset;
  }

  // A one-row dataset of the flagged values, handed to `send`; exceptions become LastError.
  template <class T>
  static bool Store(const T& record, TMBAccessor& accessor,
                    const std::function<bool(TDataSet&)>& send) {
    // The try also covers send, so an exception from the accessor call ends as false just like one
    // from filling the row. When send itself returns false, LastError is left as the call left it.
    try {
      auto dataset = NewDataset<T>();
      dataset->Append();
      const auto& columns = Of<T>();
      for (size_t i = 0; i < columns.size(); ++i) {
        // An unflagged column stays in the dataset's layout but gets no value in the new row.
        if (!record.Has(columns[i].field)) continue;
        TField& f = dataset->Fields(static_cast<int>(i));
        std::visit(
            [&](auto member) {
              using Value = std::remove_cvref_t<decltype(record.*member)>;
              if constexpr (std::is_same_v<Value, std::string>)
                f.SetAsString(record.*member);
              else
                f.SetAsInteger(record.*member);
            },
            columns[i].member);
      }
      // Post completes the appended row; it has to come before send, which reads the dataset.
      dataset->Post();
      return send(*dataset);
    } catch (const std::exception& e) {
      accessor.LastError = e.what();
      return false;
    }
  }

  // A record parcel of the flagged values alone: the columns it does not name stay as they are.
  template <class T>
  static bool UpdateFlagged(const T& record, TMBAccessor& accessor, const char* table,
                            const std::string& condition) {
    // Unlike Store there is no try here, so an exception passes on to the caller. With no flag set
    // the parcel goes out empty.
    TMBParcel values;
    const auto& columns = Of<T>();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!record.Has(columns[i].field)) continue;
      std::visit(
          [&](auto member) {
            using Value = std::remove_cvref_t<decltype(record.*member)>;
            if constexpr (std::is_same_v<Value, std::string>)
              values.PutStringGoods(columns[i].name, record.*member);
            else
              values.PutIntegerGoods(columns[i].name, record.*member);
          },
          columns[i].member);
    }
    return accessor.UpdateRecord(table, condition, values);
  }

  // Returns nullptr on failure but an empty list when the query finds no rows, so callers can tell
  // the two apart. Items keep the order of the query's result.
  template <class List, class T>
  static std::unique_ptr<List> LoadList(TMBAccessor& accessor, const std::string& sql) {
    TMemDataset dataset;
    if (!accessor.ReadMemDataset(sql, &dataset)) return nullptr;
    try {
      auto list = std::make_unique<List>();
      // Resolved once, before the loop, so the lookup by name is not repeated for each row. The
      // pointers belong to the local dataset, while the items hold their own copies and outlive
      // it.
      const std::vector<TField*> fields = Resolve<T>(dataset);
      for (dataset.First(); !dataset.Eof(); dataset.Next()) {
        auto item = std::make_unique<T>();
        ReadRow(*item, fields);
        list->Add(std::move(item));
      }
      return list;
    } catch (const std::exception& e) {
      accessor.LastError = e.what();
      return nullptr;
    }
  }

  // The read argument is the accessor method that fills this kind of dataset, so one body serves
  // both TMemDataset and TBufDataset.
  template <class T, class Dataset>
  static std::unique_ptr<T> LoadFirst(TMBAccessor& accessor, const std::string& sql,
                                      bool (TMBAccessor::*read)(const std::string&, Dataset*)) {
    // Cleared first because nullptr has two meanings: no row found, or a failure. Text left by an
    // earlier call would make an empty result look like an error.
    accessor.LastError.clear();
    Dataset dataset;
    if (!(accessor.*read)(sql, &dataset)) return nullptr;
    try {
      // Only the first row is used; further matches are dropped without notice.
      dataset.First();
      return ReadFromDataset<T>(dataset);
    } catch (const std::exception& e) {
      accessor.LastError = e.what();
      return nullptr;
    }
  }
};

template <>
const std::vector<Column<TDocProp>>& CatalogueColumns::Of<TDocProp>() {
  using T = TDocProp;
  using F = T::Field;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The order here is also the field order of a dataset made for writing.
  static const std::vector<Column<T>> columns = {
      {"ItemId", F::ItemId, &T::item_id_, ftString, 12},
      {"ItemName", F::ItemName, &T::item_name_, ftString, 50},
      {"Children", F::Children, &T::children_, ftSmallint, 0},
      {"CreateDate", F::CreateDate, &T::create_date_, ftString, 10},
      {"UpdateDate", F::UpdateDate, &T::update_date_, ftString, 10},
      {"Author", F::Author, &T::author_, ftString, 32},
      {"InternalId", F::InternalId, &T::internal_id_, ftString, 12}};
  return columns;
}

template <>
const std::vector<Column<TDocuments>>& CatalogueColumns::Of<TDocuments>() {
  using T = TDocuments;
  using F = T::Field;
  // The columns of TDocProp plus ItemContent. Memo and number columns carry size 0; only the
  // string columns state a length.
  static const std::vector<Column<T>> columns = {
      {"ItemId", F::ItemId, &T::item_id_, ftString, 12},
      {"ItemName", F::ItemName, &T::item_name_, ftString, 50},
      {"Children", F::Children, &T::children_, ftSmallint, 0},
      {"ItemContent", F::ItemContent, &T::item_content_, ftMemo, 0},
      {"CreateDate", F::CreateDate, &T::create_date_, ftString, 10},
      {"UpdateDate", F::UpdateDate, &T::update_date_, ftString, 10},
      {"Author", F::Author, &T::author_, ftString, 32},
      {"InternalId", F::InternalId, &T::internal_id_, ftString, 12}};
  return columns;
}

template <>
const std::vector<Column<TDocImages>>& CatalogueColumns::Of<TDocImages>() {
  using T = TDocImages;
  using F = T::Field;
  // The two integer columns map to int32_t members, where Children in the other tables maps to
  // int16_t.
  static const std::vector<Column<T>> columns = {
      {"ItemId", F::ItemId, &T::item_id_, ftString, 12},
      {"ImageId", F::ImageId, &T::image_id_, ftInteger, 0},
      {"ImageFilename", F::ImageFilename, &T::image_filename_, ftString, 20},
      {"ImageExt", F::ImageExt, &T::image_ext_, ftString, 8},
      {"ImageSize", F::ImageSize, &T::image_size_, ftInteger, 0},
      {"ImageDesc", F::ImageDesc, &T::image_desc_, ftString, 50}};
  return columns;
}

template <>
const std::vector<Column<TDocConfig>>& CatalogueColumns::Of<TDocConfig>() {
  using T = TDocConfig;
  using F = T::Field;
  // This table is used for reading only in this file: TDocConfig has no writing wrapper here.
  static const std::vector<Column<T>> columns = {
      {"PrjName", F::PrjName, &T::prj_name_, ftString, 50},
      {"DocTemplate", F::DocTemplate, &T::doc_template_, ftMemo, 0},
      {"PageHeader", F::PageHeader, &T::page_header_, ftMemo, 0},
      {"FirstPage", F::FirstPage, &T::first_page_, ftMemo, 0},
      {"TypeTemplate", F::TypeTemplate, &T::type_template_, ftMemo, 0},
      {"TailTemplate", F::TailTemplate, &T::tail_template_, ftMemo, 0}};
  return columns;
}


// ---- TDocProp ----

std::unique_ptr<TDocProp> TDocProp::ReadFromDataset(TDataSet& dataset) {
  return CatalogueColumns::ReadFromDataset<TDocProp>(dataset);
}

// Setting a value flags it even when it is empty or unchanged; the flag records the call, not a
// difference.
void TDocProp::SetItemName(std::string value) {
  item_name_ = std::move(value);
  CatalogueColumns::Flag(*this, Field::ItemName);
}

void TDocProp::SetInternalId(std::string value) {
  internal_id_ = std::move(value);
  CatalogueColumns::Flag(*this, Field::InternalId);
}

std::unique_ptr<TDocPropList> TDocPropList::Load(TMBAccessor& accessor, const std::string& sql) {
  return CatalogueColumns::LoadList<TDocPropList, TDocProp>(accessor, sql);
}

// ---- TDocuments ----

std::unique_ptr<TDocuments> TDocuments::ReadFromDataset(TDataSet& dataset) {
  return CatalogueColumns::ReadFromDataset<TDocuments>(dataset);
}

// The condition goes to SelectAllSql, and the first matching row becomes the record.
std::unique_ptr<TDocuments> TDocuments::Load(TMBAccessor& accessor, const std::string& condition) {
  return CatalogueColumns::LoadFirst<TDocuments, TMemDataset>(
      accessor, SelectAllSql("Documents", condition), &TMBAccessor::ReadMemDataset);
}

std::unique_ptr<TDocumentsList> TDocumentsList::Load(TMBAccessor& accessor,
                                                     const std::string& sql) {
  return CatalogueColumns::LoadList<TDocumentsList, TDocuments>(accessor, sql);
}

// Gives an open dataset without rows, owned by the caller.
std::unique_ptr<TMBMemDataset> TDocuments::NewDataset() {
  return CatalogueColumns::NewDataset<TDocuments>();
}

bool TDocuments::AppendToTable(TMBAccessor& accessor) const {
  return CatalogueColumns::Store(*this, accessor, [&](TDataSet& table) {
    return accessor.AppendRecordOldMethod("Documents", table, "");
  });
}

// Sends the whole column layout as a one-row dataset, in which unflagged columns have no value.
// UpdateFlagged names just the flagged columns instead.
bool TDocuments::UpdateTable(TMBAccessor& accessor, const std::string& condition) const {
  return CatalogueColumns::Store(*this, accessor, [&](TDataSet& table) {
    return accessor.UpdateRecordOldMethod("Documents", condition, table, false);
  });
}

// A record that was read has a flag on every column that was not null, so updating it writes all
// of those back, not just the ones set since. To change one column, start from a fresh record.
bool TDocuments::UpdateFlagged(TMBAccessor& accessor, const std::string& condition) const {
  return CatalogueColumns::UpdateFlagged(*this, accessor, "Documents", condition);
}

// The id is written like any other column. Which row an update touches is decided by its
// condition, so a new id here recodes the row that the condition finds.
void TDocuments::SetItemId(std::string value) {
  item_id_ = std::move(value);
  CatalogueColumns::Flag(*this, Field::ItemId);
}

void TDocuments::SetItemName(std::string value) {
  item_name_ = std::move(value);
  CatalogueColumns::Flag(*this, Field::ItemName);
}

void TDocuments::SetChildren(int16_t value) {
  children_ = value;
  CatalogueColumns::Flag(*this, Field::Children);
}

// SetItemContent("") still flags the column, so an update writes an empty text; without the call
// the stored content is not named in UpdateFlagged's parcel.
void TDocuments::SetItemContent(std::string value) {
  item_content_ = std::move(value);
  CatalogueColumns::Flag(*this, Field::ItemContent);
}

// Dates are kept as text, and no format is checked here; the column is defined with 10 characters.
void TDocuments::SetCreateDate(std::string value) {
  create_date_ = std::move(value);
  CatalogueColumns::Flag(*this, Field::CreateDate);
}

void TDocuments::SetUpdateDate(std::string value) {
  update_date_ = std::move(value);
  CatalogueColumns::Flag(*this, Field::UpdateDate);
}

void TDocuments::SetAuthor(std::string value) {
  author_ = std::move(value);
  CatalogueColumns::Flag(*this, Field::Author);
}

// ---- TDocImages ----

std::unique_ptr<TDocImages> TDocImages::ReadFromDataset(TDataSet& dataset) {
  return CatalogueColumns::ReadFromDataset<TDocImages>(dataset);
}

std::unique_ptr<TMBMemDataset> TDocImages::NewDataset() {
  return CatalogueColumns::NewDataset<TDocImages>();
}

// The table argument of the lambda is the dataset Store has just filled. It lives only for the
// duration of the call.
bool TDocImages::AppendToTable(TMBAccessor& accessor) const {
  return CatalogueColumns::Store(*this, accessor, [&](TDataSet& table) {
    return accessor.AppendRecordOldMethod("DocImages", table, "");
  });
}

bool TDocImages::UpdateTable(TMBAccessor& accessor, const std::string& condition) const {
  return CatalogueColumns::Store(*this, accessor, [&](TDataSet& table) {
    return accessor.UpdateRecordOldMethod("DocImages", condition, table, false);
  });
}

void TDocImages::SetItemId(std::string value) {
  item_id_ = std::move(value);
  CatalogueColumns::Flag(*this, Field::ItemId);
}

void TDocImages::SetImageId(int32_t value) {
  image_id_ = value;
  CatalogueColumns::Flag(*this, Field::ImageId);
}

void TDocImages::SetImageFilename(std::string value) {
  image_filename_ = std::move(value);
  CatalogueColumns::Flag(*this, Field::ImageFilename);
}

void TDocImages::SetImageExt(std::string value) {
  image_ext_ = std::move(value);
  CatalogueColumns::Flag(*this, Field::ImageExt);
}

// Stored as given: the size is not compared with any file, and 0 is flagged and written like other
// values.
void TDocImages::SetImageSize(int32_t value) {
  image_size_ = value;
  CatalogueColumns::Flag(*this, Field::ImageSize);
}

void TDocImages::SetImageDesc(std::string value) {
  image_desc_ = std::move(value);
  CatalogueColumns::Flag(*this, Field::ImageDesc);
}

// Condition, order and prefix only shape the SQL text built by ImagesSql; the rows are then read
// as in the other lists.
std::unique_ptr<TDocImagesList> TDocImagesList::Load(TMBAccessor& accessor,
                                                     const std::string& condition,
                                                     const std::string& order,
                                                     const std::string& prefix) {
  return CatalogueColumns::LoadList<TDocImagesList, TDocImages>(
      accessor, ImagesSql(condition, order, prefix));
}

// ---- TDocConfig ----

std::unique_ptr<TDocConfig> TDocConfig::ReadFromDataset(TDataSet& dataset) {
  return CatalogueColumns::ReadFromDataset<TDocConfig>(dataset);
}

// Reads through ReadBufDataset, where TDocuments::Load uses ReadMemDataset; the handling of empty
// results and errors is the same.
std::unique_ptr<TDocConfig> TDocConfig::Load(TMBAccessor& accessor, const std::string& condition) {
  return CatalogueColumns::LoadFirst<TDocConfig, TBufDataset>(
      accessor, SelectAllSql("DocConfig", condition), &TMBAccessor::ReadBufDataset);
}

}  // namespace arkivo
