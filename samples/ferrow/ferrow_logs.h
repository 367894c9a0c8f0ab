// ferrow's two telemetry logs: a driving log with one row per step and a
// segment log with one row per waypoint change.
//
// Each log is switched on by an environment variable naming its file,
// FERROW_DRIVING_LOG and FERROW_SEGMENT_LOG; unset or empty leaves it off.
// The files are opened for appending when the library is loaded and stay open
// until Cleanup. Every function here skips a log that is not open, and every
// write or flush failure is ignored: a log never changes the driving.
#pragma once

namespace ferrow::logs {

// Init: the driving log's separator line with the local date and time and its
// header, then the segment log's header; each open log is flushed.
void write_headers();

// The driving log's empty line at a waypoint change.
void driving_waypoint_change();

// The driving log's line at a drift cut.
void driving_drift(float drift);

// One segment log row, written at the end of a step that changed waypoint.
void segment_row(int stepCount, float px, float py, float speed, float maxSpeed, float turnAngle, float arc,
                 float parcours, float waypointGap);

// One driving log row, written at the end of every step.
void driving_row(float px, float py, float relBearing, float speed, float torque, float steer, float waypointDistance,
                 float dBreak, float brakes);

// End of a step: the driving log, then the segment log.
void flush();

// Cleanup: closes each open log; a closed log is never reopened.
void close();

}  // namespace ferrow::logs
