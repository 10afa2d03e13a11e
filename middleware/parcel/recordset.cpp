#include "middleware/parcel/recordset.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

#include "data/memdataset.h"
#include "middleware/parcel/parcel.h"
#include "middleware/parcel/synlz.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/text.h"

namespace arkivo {

size_t RecordSetValueWidth(uint8_t type) {
  switch (type) {
    case ftSmallint:
    case ftWord:
      return 2;
    case ftInteger:
      return 4;
    case ftBoolean:
      return 1;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftAutoInc:
    case ftLargeint:
    case ftTimeStamp:
    case ftFMTBcd:
      return 8;
    default:
      return 0;
  }
}

bool RecordSetIsWide(uint8_t type) {
  return type == ftWideString || type == ftFixedWideChar || type == ftWideMemo;
}

bool RecordSetIsText(uint8_t type) {
  return type == ftString || type == ftMemo || type == ftFmtMemo || type == ftFixedChar;
}

namespace {

uint32_t Get16(std::string_view s, size_t at) {
  return LoadLE16(s.data() + at);
}
uint32_t Get32(std::string_view s, size_t at) {
  return LoadLE32(s.data() + at);
}

template <typename T>
std::string_view Raw(const T& v) {
  return std::string_view(reinterpret_cast<const char*>(&v), sizeof v);
}

template <typename T>
T FromBytes(std::string_view bytes) {
  T v;
  std::memcpy(&v, bytes.data(), sizeof v);
  return v;
}

// Appends a value from the dataset's native bytes of the field (text up to its end, numbers in
// machine form); false when the bytes are not of the expected width, to take the typed road.
bool AppendNative(RecordSetWriter& writer, uint8_t type, std::string_view native) {
  switch (type) {
    case ftString:
    case ftFixedChar:
      writer.Value(TrimBelow33(native));
      return true;
    case ftWideString:
    case ftFixedWideChar:
      writer.Value(native);
      return true;
    case ftSmallint:
      if (native.size() != 2) return false;
      writer.Value(native);
      return true;
    case ftBoolean:
      if (native.size() != 2) return false;
      writer.Value(Raw(static_cast<uint8_t>(FromBytes<int16_t>(native) != 0)));
      return true;
    case ftWord:
      if (native.size() != 4) return false;
      writer.Value(Raw(static_cast<uint16_t>(FromBytes<int32_t>(native))));
      return true;
    case ftInteger:
      if (native.size() != 4) return false;
      writer.Value(native);
      return true;
    case ftAutoInc:
      if (native.size() != 4) return false;
      writer.Value(Raw(static_cast<int64_t>(FromBytes<int32_t>(native))));
      return true;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint:
    case ftTimeStamp:
      if (native.size() != 8) return false;
      writer.Value(native);
      return true;
    default:
      return false;
  }
}

// The closest type the memory dataset holds for a record-set column, or ftUnknown when it holds
// none (the column is then skipped).
TFieldType TargetType(uint8_t type) {
  switch (type) {
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
      return ftBlob;
    case ftFmtMemo:
    case ftOraClob:
      return ftMemo;
    case ftTimeStamp:
      return ftLargeint;
    default:
      return MemFieldBufferSize(static_cast<TFieldType>(type), 1) > 0
                 ? static_cast<TFieldType>(type)
                 : ftUnknown;
  }
}

}  // namespace

bool RecordSetCarriesType(TFieldType type) {
  return RecordSetIsText(type) || RecordSetIsWide(type) || RecordSetValueWidth(type) != 0 ||
         IsBlobType(type);
}

void AppendRecordSetNull(std::string& image) {
  image.append("\0\2", 2);
}

size_t RecordSetShortLimit(uint8_t type) {
  if (RecordSetValueWidth(type) != 0) return SIZE_MAX;
  return RecordSetIsWide(type) ? 252 : 253;
}

// ---- writer --------------------------------------------------------------------------------

RecordSetWriter::RecordSetWriter(MemoryStream&& buffer) : image_(std::move(buffer)) {
  image_.SetSizeForOverwrite(0);
  Put("QRS\x01\0\0", 6);
}

void RecordSetWriter::Grow(size_t n) {
  // Geometric: a writer that was not told the size copies its image a few times at most.
  Reserve(std::max(n, std::max(capacity_, size_t{250})));
}

void RecordSetWriter::Reserve(size_t bytes) {
  if (capacity_ - used_ >= bytes) return;
  image_.SetSizeForOverwrite(used_ + bytes);
  data_ = image_.Memory();
  capacity_ = image_.Size();
}

void RecordSetWriter::Put(const void* bytes, size_t n) {
  std::memcpy(Room(n), bytes, n);
  used_ += n;
}

void RecordSetWriter::LongValue(std::string_view bytes) {
  const size_t n = bytes.size();
  uint8_t head[5];
  if (n <= 65532) {
    head[0] = 2;
    StoreLE16(head + 1, static_cast<uint32_t>(n + 3));
    Put(head, 3);
  } else {
    head[0] = 4;
    StoreLE32(head + 1, static_cast<uint32_t>(n + 5));
    Put(head, 5);
  }
  Put(bytes.data(), n);
  ++column_;
}

bool RecordSetWriter::AddField(std::string_view name, uint8_t type, uint16_t size) {
  const size_t length = 5 + name.size();
  if (length > 65535) return false;
  uint8_t head[5];
  StoreLE16(head, static_cast<uint32_t>(length));
  head[2] = type;
  StoreLE16(head + 3, size);
  Put(head, 5);
  Put(name.data(), name.size());
  types_.push_back(type);
  short_limits_.push_back(RecordSetShortLimit(type));
  return true;
}

bool RecordSetWriter::EndFields() {
  if (used_ - 6 > 65535) return false;
  StoreLE16(data_ + 4, static_cast<uint32_t>(used_ - 6));
  data_at_ = used_;
  Put("\0\0\0\0", 4);
  return true;
}

void RecordSetWriter::EndRow() {
  StoreLE32(data_ + row_at_, static_cast<uint32_t>(used_ - row_at_));
}

bool RecordSetWriter::Finish() {
  const size_t data_size = used_ - data_at_ - 4;
  if (data_size > static_cast<size_t>(INT32_MAX)) return false;
  StoreLE32(data_ + data_at_, static_cast<uint32_t>(data_size));
  return true;
}

MemoryStream RecordSetWriter::Take() {
  image_.SetSizeForOverwrite(used_);
  image_.Rewind();
  data_ = nullptr;
  used_ = capacity_ = 0;
  return std::move(image_);
}

// ---- reader --------------------------------------------------------------------------------

bool RecordSetReader::Open(std::string_view image, std::string& error) {
  image_ = image;
  fields_.clear();
  pos_ = data_end_ = 0;
  if (image.size() < 6) {
    error = "Damaged record set image: too short.";
    return false;
  }
  const size_t defs_end = 6 + Get16(image, 4);
  if (defs_end + 4 > image.size()) {
    error = "Damaged record set image: definitions cut short.";
    return false;
  }
  size_t at = 6;
  while (at < defs_end) {
    if (defs_end - at < 5) {
      error = "Damaged record set image: a field definition is cut short.";
      return false;
    }
    const size_t len = Get16(image, at);
    if (len < 5 || len > defs_end - at) {
      error = "Damaged record set image: a field definition has a wrong length.";
      return false;
    }
    Field f;
    f.Type = static_cast<uint8_t>(image[at + 2]);
    f.Size = static_cast<uint16_t>(Get16(image, at + 3));
    f.Name = std::string(image.substr(at + 5, len - 5));
    fields_.push_back(std::move(f));
    at += len;
  }
  const int32_t data_size = static_cast<int32_t>(Get32(image, defs_end));
  pos_ = defs_end + 4;
  if (data_size < 0 || static_cast<size_t>(data_size) > image.size() - pos_) {
    error = "Damaged record set image: the rows are cut short.";
    pos_ = data_end_ = 0;
    return false;
  }
  data_end_ = pos_ + static_cast<size_t>(data_size);
  return true;
}

bool RecordSetReader::NextRow(std::vector<Value>& values, std::string& error) {
  values.resize(fields_.size());
  return WalkRow(
      [&values](size_t i, uint8_t marker, const char* bytes, size_t n) {
        Value& v = values[i];
        v.Marker = marker;
        v.Null = marker == 0;
        v.Bytes = marker == 0 ? std::string_view() : std::string_view(bytes, n);
      },
      error);
}

bool RecordSetReader::MeasureRows(std::vector<size_t>& longest, std::string& error) {
  longest.resize(fields_.size());
  const auto widen = [&longest](size_t i, uint8_t marker, const char*, size_t n) {
    // A null's entry has no bytes, whatever its length byte says.
    if (marker != 0 && n > longest[i]) longest[i] = n;
  };
  while (WalkRow(widen, error)) {
  }
  return error.empty();
}

// ---- TMBRecordSet --------------------------------------------------------------------------

bool TMBRecordSet::InOwnImage(std::string_view bytes) const {
  const auto* own = reinterpret_cast<const char*>(image_.Memory());
  return own != nullptr && bytes.data() >= own && bytes.data() < own + image_.Capacity();
}

void TMBRecordSet::SetImage(std::string_view image) {
  if (InOwnImage(image)) {  // a part of the image itself: copied before its memory goes
    MemoryStream copy(image);
    image_ = std::move(copy);
    return;
  }
  image_.Clear();
  image_.Write(image);
  image_.Rewind();
}

namespace {

// A value that the dataset's native bytes did not give, read through its field.
void AppendTyped(RecordSetWriter& writer, TField& f, std::string& scratch) {
  switch (f.DataType()) {
    case ftMemo:
    case ftFmtMemo:
      scratch = f.AsString();
      writer.Value(TrimBelow33(scratch));
      break;
    case ftSmallint:
      writer.Value(Raw(static_cast<int16_t>(f.AsInteger())));
      break;
    case ftWord:
      writer.Value(Raw(static_cast<uint16_t>(f.AsInteger())));
      break;
    case ftInteger:
      writer.Value(Raw(f.AsInteger()));
      break;
    case ftBoolean:
      writer.Value(Raw(static_cast<uint8_t>(f.AsBoolean())));
      break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftDate:
    case ftTime:
    case ftDateTime:
      writer.Value(Raw(f.AsFloat()));
      break;
    case ftAutoInc:
    case ftLargeint:
    case ftTimeStamp:
      writer.Value(Raw(f.AsLargeInt()));
      break;
    case ftWideString:
    case ftFixedWideChar:
    case ftWideMemo: {
      std::u16string wide = f.AsWideString();
      writer.Value(std::string_view(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));
      break;
    }
    default:
      scratch = f.AsBytes();
      writer.Value(scratch);
  }
}

// Up to rows rows from the cursor, each value through its field.
void WriteRows(TDataSet& dataSet, const std::vector<TField*>& fields, int rows,
               RecordSetWriter& writer) {
  std::vector<bool> blobs;
  for (TField* f : fields) blobs.push_back(IsBlobType(f->DataType()));
  std::string scratch;
  for (int taken = 0; taken < rows && !dataSet.Eof(); ++taken) {
    writer.BeginRow();
    for (size_t i = 0; i < fields.size(); ++i) {
      TField* f = fields[i];
      std::string_view view;
      if (!blobs[i]) {
        // One look at the field's bytes in the row: null, or its native form.
        if (!dataSet.GetFieldView(*f, view)) {
          writer.Null();
          continue;
        }
        if (AppendNative(writer, f->DataType(), view)) continue;
      } else if (f->IsNull()) {
        writer.Null();
        continue;
      }
      AppendTyped(writer, *f, scratch);
    }
    writer.EndRow();
    dataSet.Next();
  }
}

// Whether every row of a memory dataset can be read from its store: the same rows and values
// as through the cursor, with nothing (a filter, a scroll event, an unposted row) that the
// cursor's walk would have run or seen.
bool CanReadRowsInBulk(const TMBMemDataset& mem) {
  return mem.State() == TDataSetState::dsBrowse && !(mem.Filtered() && mem.OnFilterRecord) &&
         !mem.BeforeScroll && !mem.AfterScroll;
}

// Every row of a memory dataset, read from its store: no cursor move, event or field object
// per value. The values are those the field road gives (WriteRows).
void WriteMemRows(TMBMemDataset& mem, const std::vector<TField*>& fields,
                  RecordSetWriter& writer) {
  // Most columns travel as the field's bytes, trimmed for text: worked out once per column.
  enum class Form : uint8_t { Trimmed, AsIs, Two, Four, Eight, Other };
  struct Column {
    int def;
    uint8_t type;
    bool blob;
    Form form;
  };
  std::vector<Column> columns;
  for (TField* f : fields) {
    const TFieldType type = f->DataType();
    const size_t width = RecordSetValueWidth(type);
    Form form = Form::Other;
    if (type == ftString || type == ftFixedChar) form = Form::Trimmed;
    if (RecordSetIsWide(type) && !IsBlobType(type)) form = Form::AsIs;
    if (width != 0 && width == mem.FieldDataSize(*f) && type != ftBoolean)
      form = width == 2 ? Form::Two : width == 4 ? Form::Four : Form::Eight;
    columns.push_back({f->FieldNo() - 1, static_cast<uint8_t>(type), IsBlobType(type), form});
  }
  std::u16string wide;
  for (int row = 0; row < mem.RecordCount(); ++row) {
    const uint8_t* record = mem.RowImage(row);
    writer.BeginRow();
    for (const Column& c : columns) {
      std::string_view view;
      if (!mem.FieldView(record, c.def, view)) {
        writer.Null();
      } else if (c.form == Form::Trimmed) {
        writer.Value(TrimBelow33(view));
      } else if (c.form == Form::Eight) {
        writer.Value<8>(view.data());
      } else if (c.form == Form::Four) {
        writer.Value<4>(view.data());
      } else if (c.form == Form::Two) {
        writer.Value<2>(view.data());
      } else if (c.form == Form::AsIs) {
        writer.Value(view);
      } else if (!c.blob) {
        if (AppendNative(writer, c.type, view)) continue;
        // Only a decimal has no direct form: its value leads its buffer.
        writer.Value(view.substr(0, sizeof(double)));
      } else if (c.type == ftMemo || c.type == ftFmtMemo) {
        writer.Value(TrimBelow33(view));
      } else if (c.type == ftWideMemo) {
        // As the field reads it: its UTF-16 through UTF-8, so damaged text is mended the same.
        wide.assign(view.size() / 2, u'\0');
        CopyBytes(wide.data(), view.data(), wide.size() * 2);
        wide = Utf8ToUtf16(Utf16ToUtf8(wide));
        writer.Value(
            std::string_view(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));
      } else {
        writer.Value(view);
      }
    }
    writer.EndRow();
  }
  if (mem.RecordCount() > 0) mem.Last();  // where the cursor's walk ends
}

}  // namespace

bool TMBRecordSet::LoadFromDataset(TDataSet& dataSet, int maxRows) {
  if (!dataSet.Active()) {
    LastError = "Dataset is closed.";
    return false;
  }
  try {
    // The image is rebuilt in the record set's own memory (after a failure it holds none).
    RecordSetWriter writer(std::move(image_));
    std::vector<TField*> fields;
    for (int i = 0; i < dataSet.FieldDefs().Count(); ++i) {
      const TFieldDef& def = dataSet.FieldDefs()[i];
      TField* field = dataSet.FindField(def.Name);
      if (field == nullptr || !RecordSetCarriesType(def.DataType)) continue;
      if (!writer.AddField(def.Name, static_cast<uint8_t>(def.DataType),
                           static_cast<uint16_t>(std::clamp(def.Size, 0, 65535))))
        continue;
      fields.push_back(field);
    }
    if (!writer.EndFields()) {
      LastError = "Too many field definitions for a record set.";
      return false;
    }

    int rows = maxRows;
    if (maxRows == -1) {
      rows = dataSet.RecordCount();
      dataSet.First();
    }
    // The image is allocated once, at a bound of its size from the fields' widths: regrowing it
    // copied the image so far and faulted in a fresh buffer each time. Pages of the bound that
    // are never written are never touched; a larger image still grows geometrically.
    constexpr size_t kLargestReserve = size_t{256} << 20;
    size_t row_bound = 4;
    for (TField* f : fields)
      row_bound += 5 + (IsBlobType(f->DataType()) ? 64 : dataSet.FieldDataSize(*f));
    const auto bound_rows = static_cast<size_t>(std::max(std::min(rows, dataSet.RecordCount()), 0));
    writer.Reserve(std::min(bound_rows * row_bound, kLargestReserve));

    auto* mem = dynamic_cast<TMBMemDataset*>(&dataSet);
    if (mem != nullptr && maxRows == -1 && CanReadRowsInBulk(*mem)) {
      WriteMemRows(*mem, fields, writer);
    } else {
      WriteRows(dataSet, fields, rows, writer);
    }
    if (!writer.Finish()) {
      LastError = "The rows are too large for one record set.";
      return false;
    }
    image_ = writer.Take();
    return true;
  } catch (const std::exception& e) {
    LastError = e.what();
    return false;
  }
}

bool TMBRecordSet::ExportToBufDataset(TBufDataset* target) {
  return Export(target);
}
bool TMBRecordSet::ExportToMemDataset(TMemDataset* target) {
  return Export(target);
}
bool TMBRecordSet::ExportToMBMemDataset(TMBMemDataset* target) {
  return Export(target);
}

namespace {

// How a record-set column's values go into the memory dataset's field made for it.
enum class Put : uint8_t {
  Skip,      // no field holds the column
  Fixed,     // a fixed-width value as it is (nothing when its width is wrong)
  Word,      // 16 bits unsigned into the field's 32
  Boolean,   // one byte into the field's 16 bits, 0 or 1
  Bytes,     // text or bytes into the field's buffer
  Blob,      // bytes kept as a blob
  WideBlob,  // UTF-16 kept as a blob, mended as the field's setter mends it
  Field,     // only the field's setter does it right (range checks, cuts at characters)
};

Put PutFor(uint8_t type, int slot, TFieldType target) {
  if (slot < 0) return Put::Skip;
  if (RecordSetValueWidth(type) != 0) {
    if (type == ftWord) return Put::Word;
    if (type == ftBoolean) return Put::Boolean;
    if (type == ftAutoInc) return Put::Field;
    return Put::Fixed;
  }
  if (target == ftWideMemo) return Put::WideBlob;
  if (IsBlobType(target)) return Put::Blob;
  if (target == ftString || target == ftFixedChar || target == ftWideString ||
      target == ftFixedWideChar || target == ftBytes)
    return Put::Bytes;
  return Put::Field;
}

// Each value through its field's setter, with the dataset's events and checks.
void FillThroughFields(RecordSetReader& reader, const std::vector<RecordSetReader::Field>& defs,
                       const std::vector<int>& slot, TMBMemDataset& target, std::string& error) {
  std::vector<RecordSetReader::Value> values;
  while (reader.NextRow(values, error)) {
    target.Append();
    for (size_t i = 0; i < defs.size(); ++i) {
      const RecordSetReader::Value& v = values[i];
      if (slot[i] < 0 || v.Null) continue;
      TField& f = target.Fields(slot[i]);
      const uint8_t type = defs[i].Type;
      const size_t width = RecordSetValueWidth(type);
      // A fixed-width value of another width cannot be read: it stays null.
      if (width != 0 && v.Bytes.size() != width) continue;
      switch (type) {
        case ftSmallint:
          f.SetAsInteger(FromBytes<int16_t>(v.Bytes));
          break;
        case ftWord:
          f.SetAsInteger(FromBytes<uint16_t>(v.Bytes));
          break;
        case ftBoolean:
          f.SetAsBoolean(v.Bytes[0] != 0);
          break;
        case ftInteger:
          f.SetAsInteger(FromBytes<int32_t>(v.Bytes));
          break;
        case ftFloat:
        case ftCurrency:
        case ftBCD:
        case ftFMTBcd:
        case ftDate:
        case ftTime:
        case ftDateTime:
          f.SetAsFloat(FromBytes<double>(v.Bytes));
          break;
        case ftAutoInc:
        case ftLargeint:
        case ftTimeStamp:
          f.SetAsLargeInt(FromBytes<int64_t>(v.Bytes));
          break;
        case ftWideString:
        case ftFixedWideChar:
        case ftWideMemo: {
          std::u16string wide(v.Bytes.size() / 2, u'\0');
          CopyBytes(wide.data(), v.Bytes.data(), wide.size() * 2);
          f.SetAsWideString(wide);
          break;
        }
        default:
          if (RecordSetIsText(type)) {
            f.SetAsString(v.Bytes);
          } else {
            f.SetAsBytes(v.Bytes);
          }
      }
    }
    target.Post();
  }
}

// The same rows built straight into the dataset's store: no cursor, event or field object per
// value. Every value fits its field (the columns were widened to the longest).
struct BulkColumn {
  Put put;
  int slot;
  size_t width;  // of a fixed-width value; of a wide text's character for Bytes
};

void FillInBulk(RecordSetReader& reader, const std::vector<BulkColumn>& columns,
                TMBMemDataset& target, std::string& error) {
  std::u16string wide;
  const auto put = [&](size_t i, uint8_t marker, const char* bytes, size_t n) {
    const BulkColumn& c = columns[i];
    if (marker == 0) return;
    const std::string_view b(bytes, n);
    switch (c.put) {
      case Put::Skip:
      case Put::Field:
        break;
      case Put::Fixed:
        if (b.size() != c.width) break;
        if (c.width == 8) {
          target.PutValue<8>(c.slot, b.data());
        } else if (c.width == 4) {
          target.PutValue<4>(c.slot, b.data());
        } else {
          target.PutBytes(c.slot, b.data(), b.size());
        }
        break;
      case Put::Word:
        if (b.size() == 2) {
          const int32_t word = FromBytes<uint16_t>(b);
          target.PutValue<4>(c.slot, &word);
        }
        break;
      case Put::Boolean:
        if (b.size() == 1) {
          const int16_t flag = b[0] != 0;
          target.PutValue<2>(c.slot, &flag);
        }
        break;
      case Put::Bytes:
        target.PutBytes(c.slot, b.data(), b.size() / c.width * c.width);
        break;
      case Put::Blob:
        target.PutBlob(c.slot, b);
        break;
      case Put::WideBlob:
        wide.assign(b.size() / 2, u'\0');
        CopyBytes(wide.data(), b.data(), wide.size() * 2);
        wide = Utf8ToUtf16(Utf16ToUtf8(wide));
        target.PutBlob(c.slot, std::string_view(reinterpret_cast<const char*>(wide.data()),
                                                wide.size() * 2));
        break;
    }
  };
  // The image was checked whole before: every row walked here is whole.
  for (;;) {
    target.BeginRecord();
    if (!reader.WalkRow(put, error)) break;
    target.AppendRecord();
  }
}

}  // namespace

bool TMBRecordSet::Export(TMBMemDataset* target) {
  if (image_.Size() <= 5 || target == nullptr) {
    LastError = "Object not ready to export.";
    return false;
  }
  const std::string_view image = image_.View();
  RecordSetReader reader;
  if (!reader.Open(image, LastError)) return false;
  try {
    // Text columns are declared by their length in characters, which the server need not
    // enforce: a column is widened to its longest value rather than cutting values short. The
    // walk also finds a damaged image before the target is touched.
    const auto& defs = reader.Fields();
    std::vector<size_t> longest(defs.size(), 0);
    {
      RecordSetReader scan;
      std::string error;
      if (!scan.Open(image, error) || !scan.MeasureRows(longest, error)) {
        LastError = error;
        return false;
      }
    }

    target->Close();
    target->Clear(true);
    std::vector<int> slot(defs.size(), -1);  // target field per column, -1: skipped
    for (size_t i = 0; i < defs.size(); ++i) {
      if (defs[i].Type >= 47) continue;
      const TFieldType type = TargetType(defs[i].Type);
      if (type == ftUnknown) continue;
      int size = defs[i].Size;
      if (IsTextType(type)) size = std::max<int>(size, static_cast<int>((longest[i] + 3) / 4));
      if (IsWideTextType(type)) size = std::max<int>(size, static_cast<int>(longest[i] / 2));
      slot[i] = target->FieldDefs().Count();
      target->FieldDefs().Add(defs[i].Name, type, size);
    }
    target->CreateTable();
    target->Open();

    std::vector<BulkColumn> columns;
    bool bulk = target->CanAppendRecords();
    for (size_t i = 0; i < defs.size(); ++i) {
      const TFieldType type = slot[i] < 0 ? ftUnknown : target->Fields(slot[i]).DataType();
      const Put put = PutFor(defs[i].Type, slot[i], type);
      const size_t width = put == Put::Fixed ? RecordSetValueWidth(defs[i].Type)
                                             : (IsWideTextType(type) ? 2 : 1);
      columns.push_back({put, slot[i], width});
      bulk = bulk && put != Put::Field;
    }
    std::string error;
    if (bulk) {
      FillInBulk(reader, columns, *target, error);
    } else {
      FillThroughFields(reader, defs, slot, *target, error);
    }
    if (!error.empty()) {
      LastError = error;
      return false;
    }
    target->First();
    return true;
  } catch (const std::exception& e) {
    LastError = e.what();
    return false;
  }
}
bool TMBRecordSet::LoadFromBytes(std::string_view bytes) {
  if (bytes.substr(0, 3) == "QRS") {
    AutoCompress = false;
    SetImage(bytes);
    return true;
  }
  AutoCompress = true;
  // Unpacked into the image's own memory, which a record set read again and again keeps; bytes
  // from that memory itself are unpacked elsewhere first.
  const bool inside = InOwnImage(bytes);
  MemoryStream plain;
  if (!DecompressBuffer(bytes.data(), bytes.size(), inside ? plain : image_)) {
    image_.Clear();
    LastError = "Decompress stream fails.";
    return false;
  }
  if (inside) image_ = std::move(plain);
  return true;
}

bool TMBRecordSet::SaveToStream(MemoryStream& stream) const {
  if (AutoCompress) return CompressStream(image_, stream);
  stream.Clear();
  stream.Write(image_.View());
  stream.Rewind();
  return true;
}

bool TMBRecordSet::LoadFromFile(const std::string& fileName) {
  MemoryStream stream;
  if (!stream.LoadFromFile(fileName)) {
    LastError = "Cannot read file " + fileName + ".";
    return false;
  }
  return LoadFromStream(stream);
}

bool TMBRecordSet::SaveToFile(const std::string& fileName) const {
  MemoryStream stream;
  return SaveToStream(stream) && stream.SaveToFile(fileName);
}

// ---- the parcel's record-set goods ---------------------------------------------------------

bool TMBParcel::PutRecordSetGoods(std::string_view name, TMBRecordSet& recordSet, uint8_t flag) {
  MemoryStream stream;
  if (!recordSet.SaveToStream(stream)) return false;
  return PutMemoryStreamGoods(name, &stream, flag);
}

bool TMBParcel::GetRecordSetGoods(std::string_view name, TMBRecordSet& recordSet) {
  std::string_view value;
  if (!NonEmptyGoods(name, value)) return false;
  if (!recordSet.LoadFromBytes(value)) {
    LastError = recordSet.LastError;
    return false;
  }
  return true;
}

bool TMBParcel::GetRecordSetGoods(std::string_view name, std::unique_ptr<TMBRecordSet>& recordSet) {
  if (!recordSet) recordSet = std::make_unique<TMBRecordSet>();
  return GetRecordSetGoods(name, *recordSet);
}

}  // namespace arkivo
