#include "app/TDBLookupComboBox.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

namespace kv {

TDBLookupComboBox::TDBLookupComboBox(QWidget* parent)
    : QComboBox(parent), FModel(new QStandardItemModel(this)), FView(new QTableView(this)) {
  setModel(FModel);
  FView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FView->setSelectionMode(QAbstractItemView::SingleSelection);
  FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FView->verticalHeader()->hide();
  FView->horizontalHeader()->hide();
  FView->setShowGrid(false);
  FView->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  setView(FView);
  setModelColumn(0);
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  connect(this, qOverload<int>(&QComboBox::activated), this, &TDBLookupComboBox::Chosen);
}

void TDBLookupComboBox::SetListColumns(std::vector<TLookupColumn> columns) {
  FColumns = std::move(columns);
  FModel->setColumnCount(static_cast<int>(FColumns.size()));
}

void TDBLookupComboBox::SetListRows(const std::vector<TLookupRow>& rows) {
  FShowing = true;
  FModel->removeRows(0, FModel->rowCount());
  for (const auto& row : rows) {
    QList<QStandardItem*> items;
    for (size_t c = 0; c < FColumns.size(); ++c) {
      auto* item = new QStandardItem(c < row.Texts.size() ? QString::fromStdString(row.Texts[c]) : QString());
      item->setData(row.Key, Qt::UserRole);
      items.append(item);
    }
    FModel->appendRow(items);
  }
  FView->resizeColumnsToContents();
  int width = 0;
  for (size_t c = 0; c < FColumns.size(); ++c) {
    const int w = std::max(FView->columnWidth(static_cast<int>(c)), FColumns[c].MinWidth);
    FView->setColumnWidth(static_cast<int>(c), w);
    width += w;
  }
  // The drop-down is as wide as its columns need, never narrower than the box.
  FView->setMinimumWidth(width + 24);
  FShowing = false;
  ShowKey();
}

int TDBLookupComboBox::RowCount() const { return FModel->rowCount(); }

void TDBLookupComboBox::SetKeyValue(std::optional<int32_t> key) {
  FKey = key;
  ShowKey();
}

void TDBLookupComboBox::ShowKey() {
  FShowing = true;
  int index = -1;
  if (FKey)
    for (int r = 0; r < FModel->rowCount(); ++r)
      if (FModel->item(r, 0)->data(Qt::UserRole).toInt() == *FKey) {
        index = r;
        break;
      }
  setCurrentIndex(index);
  FShowing = false;
}

void TDBLookupComboBox::Chosen(int index) {
  if (FShowing || index < 0) return;
  FKey = FModel->item(index, 0)->data(Qt::UserRole).toInt();
  if (OnKeyChanged) OnKeyChanged(FKey);
}

}  // namespace kv
