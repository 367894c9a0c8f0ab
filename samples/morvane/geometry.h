// morvane's geometry functions. They are part of the library's interface:
// exported with C++ linkage, so each exported name encodes its parameter
// list. They keep no state and may be called at any time, also before _Init.
//
// Angles are degrees; inputs and results are single precision, the
// arithmetic in between runs in double precision.
#pragma once

#include "karvona/export.h"
#include "karvona/records.h"

// Distance between (x1, y1) and (x2, y2).
KARVONA_EXPORT float KARVONA_CALL getDistance(float x1, float y1, float x2, float y2);

// Bearing of (x2, y2) seen from (x1, y1), in -180..180. Within 0.1 units of
// x the line of sight counts as straight up (+90) or down (-90); the same
// point counts as down.
KARVONA_EXPORT float KARVONA_CALL get2PointsAngle(float x1, float y1, float x2, float y2);

// The angle folded once: below -180 add 360, else above 180 subtract 360.
KARVONA_EXPORT float KARVONA_CALL normalizeAngle(float angle);

// The aiming point before the current waypoint w0, on the line from the next
// waypoint w1 through w0, at 5/40 of the car's distance to w0 (at most 5
// units). Needs nWpCount >= 2. With w0 and w1 at the same place there is no
// such line, and the point is w0 itself.
KARVONA_EXPORT void KARVONA_CALL intermediateWaypoint(VEHICLE_CONTEXT* ctx, float& outX, float& outY);

// Direction of the leg from wp[0] to wp[1] relative to heading, folded once.
KARVONA_EXPORT float KARVONA_CALL getNextWayPointsAxisAngle(WAYPOINT* wp, float heading);

// Bearing of (pointX, pointY) seen from (fromX, fromY) relative to heading,
// folded once. The point looked at comes first, the observer second.
KARVONA_EXPORT float KARVONA_CALL getNextWayPointAngle(float pointX, float pointY, float fromX, float fromY,
                                                       float heading);
