// The relays from the engine manager's hooks to the events of the engine
// instance: each turns the engine's arguments into the component world
// (16-bit strings, session, database and record components, parameter
// collections, variants) and fires the matching event when it is assigned.
//
// The record-trigger, record-error, transaction-trigger and SQL-trigger
// relays are registered once with the instance. The encryption,
// compression, text-index and custom-function relays are registered only
// while their event is assigned (SyncEventRelays), so that the engine
// falls back to its own cipher, zlib, a plain copy or no function. The
// record and SQL trigger events are watched: while none is assigned the
// engine is told so and makes no call for them.
//
// Exceptions of trigger handlers become engine errors 11314 (record),
// 11315 (transaction) and 11316 (SQL) carrying the handler's message;
// engine errors pass unchanged.
//
// Relays run on whatever thread the engine calls them from.
#pragma once

#include <optional>
#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/dataset/variant.h"

namespace diridi {

class TDIRIDIEngineInstance;
class TDIRIDIEngineManager;

void RegisterFixedRelays(TDIRIDIEngineManager& Manager, TDIRIDIEngineInstance* Instance);
void UnregisterRelays(TDIRIDIEngineManager& Manager);
// Registers or clears each optional relay as its event is assigned or not.
void SyncEventRelays(TDIRIDIEngineManager& Manager, TDIRIDIEngineInstance* Instance);

// The engine's value of a custom function's Result for the declared result
// type and subtype: the value bytes, or nothing (NULL) when the result is
// empty, null, of no usable type or cannot be converted.
std::optional<std::vector<Byte>> CustomFunctionResult(const Variant& Result, Byte ResultType,
                                                      Byte ResultSubType);

}  // namespace diridi
