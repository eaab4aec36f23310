
ä
trace.protobrontile.trace"…
ClockSnapshot;
clocks (2#.brontile.trace.ClockSnapshot.ClockRclocks
trace_clock (R
traceClock•
Clock
clock_id (RclockId
	timestamp (R	timestamp%
is_incremental (RisIncremental,
unit_multiplier_ns (RunitMultiplierNs"4
InternedString
iid (Riid
str (Rstr"é
Mapping
iid (Riid
build_id (RbuildId!
start_offset (RstartOffset
start (Rstart
end (Rend
	load_bias (RloadBias&
path_string_ids (RpathStringIds!
exact_offset (RexactOffset"y
Frame
iid (Riid(
function_name_id (RfunctionNameId

mapping_id (R	mappingId
rel_pc (RrelPc":
	Callstack
iid (Riid
	frame_ids (RframeIds"-
Named
iid (Riid
name (	Rname"»
InternedDataE
function_names (2.brontile.trace.InternedStringRfunctionNames-
frames (2.brontile.trace.FrameRframes;
	build_ids (2.brontile.trace.InternedStringRbuildIdsC
mapping_paths (2.brontile.trace.InternedStringRmappingPaths3
mappings (2.brontile.trace.MappingRmappings">
PacketDefaults,
timestamp_clock_id: (RtimestampClockId"ø
TracePacket,
clock_three_marker (RclockThreeMarkerD
clock_snapshot (2.brontile.trace.ClockSnapshotRclockSnapshot
	timestamp (R	timestamp;
trusted_packet_sequence_id
 (RtrustedPacketSequenceId

unobserved (R
unobservedA
interned_data (2.brontile.trace.InternedDataRinternedData%
sequence_flags (RsequenceFlags
field30 (Rfield30$
configuration! (Rconfiguration:
incremental_state_cleared) (RincrementalStateCleared6
previous_packet_dropped* (RpreviousPacketDropped-
compressed_packets2 (RcompressedPackets3
clock_three_marker_too3 (RclockThreeMarkerToo,
timestamp_clock_id: (RtimestampClockIdR
trace_packet_defaults; (2.brontile.trace.PacketDefaultsRtracePacketDefaults!
timed_recordE (RtimedRecord
record72H (Rrecord727
first_packet_on_sequenceW (RfirstPacketOnSequence"<
Trace3
packet (2.brontile.trace.TracePacketRpacket