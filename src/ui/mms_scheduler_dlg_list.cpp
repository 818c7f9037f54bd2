// The list window's schedule list: its columns, its rows as the store holds
// them, the selection, and where the controls go when the window grows.
#include "mms_scheduler_dlg.h"

#include "recorded_files_box.h"
#include "store_handle.h"
#include "schedule/schedule_row.h"
#include "schedule/source_types.h"

#include <QHeaderView>
#include <QLabel>
#include <QResizeEvent>
#include <QTreeWidget>

#include <algorithm>

namespace {

// The template's seven columns, then the type.
constexpr int kColumns = 8;
const int kColumnWidths[kColumns] = {40, 100, 90, 70, 60, 40, 40, 90};

QStringList Texts(const std::array<std::string, 7>& cells)
{
    QStringList texts;
    for (const std::string& c : cells) {
        texts << QString::fromStdString(c);
    }
    return texts;
}

// The type's label, or its number for a type outside the table.
QString TypeCell(int32_t type)
{
    const QString label = QString::fromUtf8(ScheduleTypeLabel(type));
    return label.isEmpty() ? QString::number(type) : label;
}

}  // namespace

void CMmsSchedulerDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayOutControls();
}

void CMmsSchedulerDlg::LayOutControls()
{
    // Beyond the template's size the schedule list takes the new width and
    // half the new height, the recorded-files box the rest.
    const int wider = std::max(0, width() - minimumWidth());
    const int taller = std::max(0, height() - minimumHeight());
    const int upper = taller / 2;
    for (QWidget* w : m_upperGrows) {
        w->setGeometry(m_seedPlaces[w].adjusted(0, 0, wider, upper));
    }
    for (QWidget* w : m_upperMoves) {
        w->setGeometry(m_seedPlaces[w].translated(0, upper));
    }
    m_files->Stretch(wider, upper, taller - upper);
    m_statusText->setGeometry(m_seedPlaces[m_statusText].translated(0, taller).adjusted(0, 0, wider, 0));
}

void CMmsSchedulerDlg::RedrawAllRows()
{
    const int64_t generation = m_pStore->Generation();
    QTreeWidgetItem* current = m_scheduleList->currentItem();
    const int highlighted = current != nullptr && current->isSelected() ? m_scheduleList->indexOfTopLevelItem(current) : -1;
    m_bRedrawingAll = true;
    DrawRows([&] { m_scheduleList->clear(); });
    const int n = m_pStore->Count();
    for (int i = 0; i < n; ++i) {
        InsertScheduleRow(i);
    }
    if (highlighted >= 0 && highlighted < n) {
        DrawRows([&] { m_scheduleList->setCurrentItem(m_scheduleList->topLevelItem(highlighted)); });
    }
    m_bRedrawingAll = false;
    m_nDrawnGeneration = generation;
}

void CMmsSchedulerDlg::SetUpColumns()
{
    m_scheduleList->setColumnCount(kColumns);
    m_scheduleList->setHeaderLabels(Texts(ScheduleColumnTitles()) << QStringLiteral("타입"));
    for (int c = 0; c < kColumns; ++c) {
        m_scheduleList->setColumnWidth(c, kColumnWidths[c]);
    }
    m_scheduleList->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_scheduleList->header()->setStretchLastSection(false);
    m_scheduleList->header()->setSectionsMovable(false);
    m_scheduleList->setRootIsDecorated(false);
    m_scheduleList->setItemsExpandable(false);
    m_scheduleList->setUniformRowHeights(true);
    m_scheduleList->setSortingEnabled(false);
}

// Full-row, single selection; the mark follows the user's choice only.
void CMmsSchedulerDlg::TrackSelection()
{
    m_scheduleList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_scheduleList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_scheduleList->setAllColumnsShowFocus(true);
    connect(m_scheduleList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                if (!m_bDrawingRows && !selected.isEmpty()) {
                    m_nSelectionMark = selected.indexes().first().row();
                }
            });
}

ScheduleItem CMmsSchedulerDlg::ShownEntry(int index)
{
    ScheduleItem item = m_pStore->At(index);
    // Beside another scheduler the mark is what it publishes in the history.
    if (EditingOnly() && item.recording == 0 && m_files->Records(item)) {
        item.recording = 1;
    }
    return item;
}

void CMmsSchedulerDlg::InsertScheduleRow(int index)
{
    const ScheduleItem item = ShownEntry(index);
    const QStringList texts = Texts(ScheduleRowTexts(index, item)) << TypeCell(item.type);
    DrawRows([&] { m_scheduleList->insertTopLevelItem(index, new QTreeWidgetItem(texts)); });
}

void CMmsSchedulerDlg::RedrawScheduleRow(int index)
{
    const bool was_selected = m_scheduleList->topLevelItem(index) != nullptr &&
                              m_scheduleList->topLevelItem(index)->isSelected();
    DrawRows([&] { delete m_scheduleList->takeTopLevelItem(index); });
    InsertScheduleRow(index);
    if (was_selected) {
        DrawRows([&] { m_scheduleList->setCurrentItem(m_scheduleList->topLevelItem(index)); });
    }
}

QStringList CMmsSchedulerDlg::RowTexts() const
{
    QStringList rows;
    for (int i = 0; i < m_scheduleList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_scheduleList->topLevelItem(i);
        QStringList cells;
        for (int c = 0; c < item->columnCount(); ++c) {
            cells << item->text(c);
        }
        rows << cells.join('\t');
    }
    return rows;
}

void CMmsSchedulerDlg::RedrawList()
{
    RedrawAllRows();
    m_nSelectionMark = -1;  // rows of another list: the user chooses again
}
