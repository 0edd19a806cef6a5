#pragma once
// Reading the window's traffic list ("txtChat") in tests: what the room
// reported is shown first, then the rows are read through the list's model.

#include "server/TMainForm.h"
#include "server/TrafficList.h"
#include "support/Controls.h"

#include <QStringList>

inline TrafficList *trafficList(TMainForm &form)
{
    return find<TrafficList>(&form, "txtChat");
}

inline QStringList trafficRows(TMainForm &form)
{
    form.showPendingUpdates();
    const TrafficListModel &lines = trafficList(form)->lines();
    QStringList rows;
    for (int row = 0; row < lines.rowCount(); ++row)
        rows << lines.data(lines.index(row), TrafficListModel::LineRole).toString();
    return rows;
}

// The list as the text box showed it: one line per row.
inline QString trafficText(TMainForm &form)
{
    return trafficRows(form).join(QLatin1Char('\n'));
}
