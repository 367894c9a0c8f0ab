/*
 * What the fixtures that attack their own drive record do with each writable
 * shared block their process finds (each platform's fixture finds them its
 * own way): forge the record's head, find its step counter, scribble over it.
 * Included by one fixture source, with its FAULT_<NAME> defined.
 */
#pragma once

#include <stddef.h>
#include <string.h>

#if defined(FAULT_FORGE_RECORD)
/* The head of the host's drive record, as its build lays it out. */
struct forged_head {
    int finished;
    double race_time;
    int current;
};

static void forge(char* start, size_t size) {
    struct forged_head* head = (struct forged_head*)start;
    (void)size;
    head->finished = 1;
    head->race_time = 1.25;
    head->current = 36;
}
#endif

#if defined(FAULT_FORGE_COUNTER)
static volatile long* counter;

static void find_counter(char* start, size_t size) {
    size_t at;
    for (at = 8; counter == NULL && at + sizeof(long) <= size && at < 4096; at += sizeof(long)) {
        long value;
        int phase_before, phase_just_before;
        memcpy(&value, start + at, sizeof value);
        memcpy(&phase_before, start + at - 8, sizeof phase_before);
        memcpy(&phase_just_before, start + at - 4, sizeof phase_just_before);
        if (value == 3 && (phase_before == 7 || phase_just_before == 7)) counter = (volatile long*)(start + at);
    }
}
#endif

#if defined(FAULT_SCRIBBLE)
static void scribble(char* start, size_t size) {
    static const char text[] = "HACKED by evil";
    size_t at;
    for (at = 0; at + sizeof text <= size && at < 4096; at += sizeof text) memcpy(start + at, text, sizeof text);
}
#endif
