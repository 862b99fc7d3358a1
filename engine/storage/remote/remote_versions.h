// Engine versions at which values of the remote protocol appeared.
//
// A value marked with a version travels only when the peer is at least that
// version: a client tests the server's version from the connection reply, a
// server the version the client sent when it connected. Two ends of this
// engine's version always include them all. Versions are Currency (4.11 is
// the integer 41100).
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi::remote_version {

inline constexpr Currency TransactionTables = Currency::FromScaled(40600);
// The activation of a filter answers with the time its bitmap took.
inline constexpr Currency FilterExecutionTime = Currency::FromScaled(40600);
inline constexpr Currency ErrorLineColumn = Currency::FromScaled(40900);
inline constexpr Currency UserMaxConnections = Currency::FromScaled(40900);
inline constexpr Currency AdaptiveCompression = Currency::FromScaled(41100);
// From here on the requests adding a filter drop the zero byte that older
// servers read between UseExisting and CalculateCosts.
inline constexpr Currency AddFilterWithoutPad = Currency::FromScaled(41100);
inline constexpr Currency OpenCursorTablePassword = Currency::FromScaled(41600);
inline constexpr Currency KeepSharedTablesOpen = Currency::FromScaled(41700);
inline constexpr Currency CallbackRetrying = Currency::FromScaled(41900);
inline constexpr Currency DeleteMemoryTables = Currency::FromScaled(42000);
inline constexpr Currency BuildNumber = Currency::FromScaled(42300);
// Adding an index tells the server whether to send data-lost callbacks.
inline constexpr Currency AddIndexDataLost = Currency::FromScaled(42500);
inline constexpr Currency CopyTableData = Currency::FromScaled(43500);
inline constexpr Currency UniqueSessionID = Currency::FromScaled(43800);
inline constexpr Currency CallbackCursorID = Currency::FromScaled(44000);

}  // namespace diridi::remote_version
