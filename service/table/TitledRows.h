#pragma once
// The table counted the way the operator's guide counts it: row 0 is the
// title row ("Printer name", "Port listen"; its port value is 0), and the
// model's rows follow as rows 1, 2, ... An empty table so still has two
// rows: the title and the blank row. The listeners' names, the decision
// which buttons are on, and the start-up filling speak in these rows.

#include <QByteArray>

#include <cstdint>

class PrinterPortTable;

class TitledRows
{
public:
    static constexpr int TitleRow = 0;

    explicit TitledRows(const PrinterPortTable &table) : m_table(table) {}

    static int fromModelRow(int modelRow) { return modelRow + 1; }
    static int toModelRow(int row) { return row - 1; }
    // The count of titled rows for a count of the model's rows.
    static int countFor(int modelRows) { return modelRows + 1; }

    int count() const;
    int current() const;
    QByteArray printerName(int row) const;
    QByteArray portText(int row) const;
    std::int32_t portValue(int row) const;

private:
    const PrinterPortTable &m_table;
};
