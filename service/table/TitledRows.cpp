/*
 * Answers questions about titled rows by shifting the row number by one and asking the model, with
 * the title texts supplied here.
 */
#include "table/TitledRows.h"

#include "table/PortValue.h"
#include "table/PrinterPortTable.h"

int TitledRows::count() const
{
    return countFor(m_table.rowCount());
}

int TitledRows::current() const
{
    return fromModelRow(m_table.currentRow());
}

QByteArray TitledRows::printerName(int row) const
{
    // Row 0 is caught first, since toModelRow(0) would give -1.
    return row == TitleRow ? QByteArray(PrinterPortTable::TitleName)
                           : m_table.printerName(toModelRow(row));
}

QByteArray TitledRows::portText(int row) const
{
    return row == TitleRow ? QByteArray(PrinterPortTable::TitlePort)
                           : m_table.portText(toModelRow(row));
}

std::int32_t TitledRows::portValue(int row) const
{
    return PortValue(portText(row));
}
