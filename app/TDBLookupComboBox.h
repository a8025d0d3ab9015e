// A data-bound lookup combo box: it lists the rows of a lookup source in
// several columns, keyed by one of them, and edits one key field of a
// record. Choosing a row posts its key at once (immediate post); the closed
// box shows the first list column of the chosen row.
#pragma once

#include <QComboBox>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QStandardItemModel;
class QTableView;

namespace kv {

// A list column: the source field it shows and its narrowest width (pixels).
struct TLookupColumn {
  std::string FieldName;
  int MinWidth = 0;
};

// One row of a lookup source: its key and the texts of the list columns.
struct TLookupRow {
  int32_t Key = 0;
  std::vector<std::string> Texts;
};

class TDBLookupComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TDBLookupComboBox(QWidget* parent = nullptr);

  void SetListColumns(std::vector<TLookupColumn> columns);
  const std::vector<TLookupColumn>& ListColumns() const { return FColumns; }
  // Replaces the listed rows; the key shown stays the bound key.
  void SetListRows(const std::vector<TLookupRow>& rows);
  int RowCount() const;

  // The bound key: nullopt when none is chosen. A key that is not listed
  // shows an empty box but stays the key.
  std::optional<int32_t> KeyValue() const { return FKey; }
  void SetKeyValue(std::optional<int32_t> key);

  // Called with the new key whenever the user chooses a row.
  std::function<void(std::optional<int32_t>)> OnKeyChanged;

  QTableView* ListView() const { return FView; }

 private:
  void ShowKey();
  void Chosen(int index);

  std::vector<TLookupColumn> FColumns;
  std::optional<int32_t> FKey;
  QStandardItemModel* const FModel;
  QTableView* const FView;
  bool FShowing = false;
};

}  // namespace kv
