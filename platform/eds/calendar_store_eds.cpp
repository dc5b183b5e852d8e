// The calendar service of Linux desktops: the Evolution Data Server, through its client
// libraries (the source registry for the calendars, a calendar client per calendar). Built
// as a module of its own that the program loads when it needs a calendar (see
// calendar_store_linux.cpp).
//
// Access is granted when the source registry answers on the session bus, and restricted
// when there is no calendar server: nothing on this system asks the user for permission.
// Nothing here starts a bus or a server; a registry that the bus activates on demand is fine.
//
// Every call to the server is bounded in time: a cancellable cancelled by a timer, so that a
// hung server costs a calendar, never the program. One-shot queries run their calendar
// clients on the calling thread with a private GLib context; the source registry (one per
// process) and the live views that report changes live on a thread of their own with its own
// context and main loop.

#include <glib.h>
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/calendar_store.h"
#include "platform/eds/calendar_query.h"
#include "platform/eds/calendar_sources.h"
#include "platform/eds/calendar_store_eds.h"
#include "platform/eds/calendar_time.h"
#include "platform/eds/calendar_views.h"
#include "platform/eds/glib_plumbing.h"
#include "platform/eds/module_seams.h"

namespace platform {
namespace {

constexpr double querySeconds = 30;  // one range query over every calendar

// The fields of a calendar time; a DATE's as its midnight.
CivilTime civilOf(ICalTime* time) {
  CivilTime civil;
  civil.year = i_cal_time_get_year(time);
  civil.month = i_cal_time_get_month(time);
  civil.day = i_cal_time_get_day(time);
  if (!i_cal_time_is_date(time)) {
    civil.hour = i_cal_time_get_hour(time);
    civil.minute = i_cal_time_get_minute(time);
    civil.second = i_cal_time_get_second(time);
  }
  return civil;
}

// The zone a time is read in: a DATE's and a floating time's is the local one.
ICalTimezone* zoneOf(ICalTime* time) {
  ICalTimezone* zone = i_cal_time_is_date(time) ? nullptr : i_cal_time_get_timezone(time);
  return zone ? zone : localZone();
}

// An instant of an instance: a DATE as the local midnight that begins it, a floating time
// in the local zone, any other in its own zone. The date is counted here (see
// calendar_time.h): only the zone's offset at that time is the library's.
std::optional<Instant> instantOf(ICalTime* time) {
  if (!time || i_cal_time_is_null_time(time)) return std::nullopt;
  int daylight = 0;
  return instantOf(civilOf(time), i_cal_timezone_get_utc_offset(zoneOf(time), time, &daylight));
}

std::string mailtoUrl(const char* value) {
  if (!value) return "";
  std::string text(value);
  const size_t colon = text.find(':');
  const size_t at = text.find('@');
  // A bare address (some clients leave the scheme out) is a mail address all the same.
  if (at != std::string::npos && (colon == std::string::npos || colon > at)) return "mailto:" + text;
  return text;
}

// The address part of a participant's URL, folded for comparison; empty when not mailto.
std::string addressOf(const std::string& url) {
  if (g_ascii_strncasecmp(url.c_str(), "mailto:", 7) != 0) return "";
  std::string address = url.substr(7);
  address = address.substr(0, address.find('?'));
  return folded(address.c_str());
}

std::optional<std::string> parameterText(ICalProperty* property, ICalParameterKind kind) {
  Ref<ICalParameter> parameter(i_cal_property_get_first_parameter(property, kind));
  if (!parameter) return std::nullopt;
  if (kind == I_CAL_CN_PARAMETER) return present(i_cal_parameter_get_cn(parameter.get()));
  return std::nullopt;
}

long participantStatusOf(ICalProperty* property) {
  Ref<ICalParameter> parameter(i_cal_property_get_first_parameter(property, I_CAL_PARTSTAT_PARAMETER));
  // Without the parameter, the standard's default: needs action.
  if (!parameter) return 1;
  switch (i_cal_parameter_get_partstat(parameter.get())) {
    case I_CAL_PARTSTAT_NEEDSACTION:
      return 1;
    case I_CAL_PARTSTAT_ACCEPTED:
      return 2;
    case I_CAL_PARTSTAT_DECLINED:
      return 3;
    case I_CAL_PARTSTAT_TENTATIVE:
      return 4;
    case I_CAL_PARTSTAT_DELEGATED:
      return 5;
    case I_CAL_PARTSTAT_COMPLETED:
      return 6;
    case I_CAL_PARTSTAT_INPROCESS:
      return 7;
    default:
      return 0;
  }
}

long participantTypeOf(ICalProperty* property) {
  Ref<ICalParameter> parameter(i_cal_property_get_first_parameter(property, I_CAL_CUTYPE_PARAMETER));
  // Without the parameter, the standard's default: an individual.
  if (!parameter) return 1;
  switch (i_cal_parameter_get_cutype(parameter.get())) {
    case I_CAL_CUTYPE_INDIVIDUAL:
      return 1;
    case I_CAL_CUTYPE_ROOM:
      return 2;
    case I_CAL_CUTYPE_RESOURCE:
      return 3;
    case I_CAL_CUTYPE_GROUP:
      return 4;
    default:
      return 0;
  }
}

Participant participantOf(ICalProperty* property, const char* value, const std::set<std::string>& mine) {
  Participant participant;
  participant.name = parameterText(property, I_CAL_CN_PARAMETER);
  participant.url = mailtoUrl(value);
  const std::string address = addressOf(participant.url);
  participant.isCurrentUser = !address.empty() && mine.count(address) > 0;
  return participant;
}

long statusOf(ICalComponent* component) {
  Ref<ICalProperty> property(i_cal_component_get_first_property(component, I_CAL_STATUS_PROPERTY));
  if (!property) return 0;
  switch (i_cal_component_get_status(component)) {
    case I_CAL_STATUS_CONFIRMED:
      return 1;
    case I_CAL_STATUS_TENTATIVE:
      return 2;
    case I_CAL_STATUS_CANCELLED:
      return 3;
    default:
      return 0;
  }
}

std::optional<std::string> textProperty(ICalComponent* component, ICalPropertyKind kind) {
  Ref<ICalProperty> property(i_cal_component_get_first_property(component, kind));
  if (!property) return std::nullopt;
  switch (kind) {
    case I_CAL_SUMMARY_PROPERTY:
      return present(i_cal_property_get_summary(property.get()));
    case I_CAL_LOCATION_PROPERTY:
      return present(i_cal_property_get_location(property.get()));
    case I_CAL_DESCRIPTION_PROPERTY:
      return present(i_cal_property_get_description(property.get()));
    case I_CAL_URL_PROPERTY:
      return present(i_cal_property_get_url(property.get()));
    default:
      return std::nullopt;
  }
}

// One component's part in a query: what its instances are reported with.
struct Collect {
  const Calendar* calendar;
  const std::set<std::string>* mine;
  Instant from, to;
  std::vector<Event>* events;
  // How an instance's recurrence id is found: none for a single event, the instance's start
  // for a recurring one, the component's own RECURRENCE-ID for a moved instance.
  enum { single, recurring, detached } kind = single;
  std::optional<std::string> rid;               // the moved instance's
  const std::set<Instant>* replaced = nullptr;  // instances of a recurring one that moved
};

// Adds one instance of a component with its instants, unless it lies outside the range;
// false once the calendar holds as many instances as one query gives it.
bool addInstance(ICalComponent* component, std::optional<Instant> start, std::optional<Instant> end,
                 bool allDay, const std::optional<std::string>& rid, const Collect& into) {
  // A calendar past its bound (a rule that repeats without measure, every second for a
  // century, say, or simply too many events) is cut there: what came before stays.
  if (into.events->size() >= moduleSeams().instanceLimit) return false;
  Event event;
  event.startDate = start;
  event.endDate = end;
  if (event.startDate && event.endDate) {
    // Only instances that overlap the range; an instant-long one when it lies in it.
    const bool overlaps = *event.endDate > *event.startDate
                              ? *event.startDate<into.to&& * event.endDate> into.from
                              : *event.startDate >= into.from && *event.startDate < into.to;
    if (!overlaps) return true;
  }
  const char* uid = i_cal_component_get_uid(component);
  event.calendarItemIdentifier = uid ? uid : "";
  if (uid) event.eventIdentifier = rid ? std::string(uid) + "/" + *rid : std::string(uid);
  event.title = textProperty(component, I_CAL_SUMMARY_PROPERTY);
  event.isAllDay = allDay;
  event.location = textProperty(component, I_CAL_LOCATION_PROPERTY);
  event.url = textProperty(component, I_CAL_URL_PROPERTY);
  event.notes = textProperty(component, I_CAL_DESCRIPTION_PROPERTY);
  event.calendar = *into.calendar;
  event.status = statusOf(component);
  if (Ref<ICalProperty> organizer{i_cal_component_get_first_property(component, I_CAL_ORGANIZER_PROPERTY)}) {
    Participant participant =
        participantOf(organizer.get(), i_cal_property_get_organizer(organizer.get()), *into.mine);
    participant.participantType = 1;
    event.organizer = std::move(participant);
  }
  for (Ref<ICalProperty> attendee{i_cal_component_get_first_property(component, I_CAL_ATTENDEE_PROPERTY)};
       attendee; attendee.reset(i_cal_component_get_next_property(component, I_CAL_ATTENDEE_PROPERTY))) {
    Participant participant =
        participantOf(attendee.get(), i_cal_property_get_attendee(attendee.get()), *into.mine);
    participant.participantStatus = participantStatusOf(attendee.get());
    participant.participantType = participantTypeOf(attendee.get());
    event.attendees.push_back(std::move(participant));
  }
  into.events->push_back(std::move(event));
  return into.events->size() < moduleSeams().instanceLimit;
}

// One instance of a recurring component: recurrences and their removed dates are the
// library's; the component holds the fields.
gboolean collectInstance(ICalComponent* component, ICalTime* start, ICalTime* end, gpointer data,
                         GCancellable*, GError**) {
  const Collect& into = *static_cast<Collect*>(data);
  if (!component) return TRUE;
  const std::optional<Instant> startDate = instantOf(start);
  std::optional<std::string> rid = into.rid;
  if (into.kind == Collect::recurring) {
    // A moved instance stands in for the one it replaces, under its own component.
    if (into.replaced && startDate && into.replaced->count(*startDate)) return TRUE;
    Text text(start ? i_cal_time_as_ical_string(start) : nullptr);
    if (text && *text) rid = std::string(text.get());
  }
  return addInstance(component, startDate, instantOf(end), start && i_cal_time_is_date(start), rid, into);
}

// The time of one of a component's properties, in its zone: a TZID that the component does
// not carry is looked up among the calendar's zones.
Ref<ICalTime> zonedTime(ICalProperty* property, ICalTime* time, ECalClient* client,
                        GCancellable* cancellable) {
  Ref<ICalTime> owned(time);
  if (!owned || i_cal_time_is_null_time(owned.get())) return nullptr;
  if (!i_cal_time_get_timezone(owned.get()) && !i_cal_time_is_date(owned.get())) {
    Text tzid(i_cal_property_get_parameter_as_string(property, "TZID"));
    if (tzid) {
      if (ICalTimezone* zone = e_cal_client_tzlookup_cb(tzid.get(), client, cancellable, nullptr))
        i_cal_time_set_timezone(owned.get(), zone);
    }
  }
  return owned;
}

// The one instance of a component that does not repeat, from its own DTSTART and DTEND or
// DURATION. The library's instance of it takes the end from its own count of days, which
// is off before 1753 (the year 1 to 2030 ends 13 days early, and then seems not to touch the
// range at all); the rules for a missing or a backward end are the library's.
void singleInstance(ICalComponent* component, ECalClient* client, GCancellable* cancellable,
                    const Collect& into) {
  Ref<ICalProperty> startProperty(i_cal_component_get_first_property(component, I_CAL_DTSTART_PROPERTY));
  if (!startProperty) return;
  Ref<ICalTime> start(
      zonedTime(startProperty.get(), i_cal_property_get_dtstart(startProperty.get()), client, cancellable));
  if (!start) return;
  const bool allDay = i_cal_time_is_date(start.get());
  const CivilTime from = civilOf(start.get());
  int daylight = 0;
  const int startOffset = i_cal_timezone_get_utc_offset(zoneOf(start.get()), start.get(), &daylight);
  const std::optional<Instant> startDate = instantOf(from, startOffset);
  // In the start's zone, a whole day later: the length of an event of one date.
  const auto dayAfter = [&]() -> std::optional<Instant> {
    Ref<ICalTime> next(i_cal_time_clone(start.get()));
    const CivilTime moved = added(from, 1, 0);
    i_cal_time_set_date(next.get(), moved.year, moved.month, moved.day);
    return instantOf(moved, i_cal_timezone_get_utc_offset(zoneOf(next.get()), next.get(), &daylight));
  };
  std::optional<Instant> endDate;
  Ref<ICalProperty> durationProperty(i_cal_component_get_first_property(component, I_CAL_DURATION_PROPERTY));
  Ref<ICalProperty> endProperty(i_cal_component_get_first_property(component, I_CAL_DTEND_PROPERTY));
  if (durationProperty) {
    // Days on the calendar, then the rest on the clock, in the start's zone.
    Ref<ICalDuration> duration(i_cal_property_get_duration(durationProperty.get()));
    if (duration && !i_cal_duration_is_neg(duration.get())) {
      const std::int64_t days = std::int64_t{i_cal_duration_get_weeks(duration.get())} * 7 +
                                i_cal_duration_get_days(duration.get());
      const std::int64_t seconds = std::int64_t{i_cal_duration_get_hours(duration.get())} * 3600 +
                                   std::int64_t{i_cal_duration_get_minutes(duration.get())} * 60 +
                                   i_cal_duration_get_seconds(duration.get());
      const CivilTime moved = added(from, days, seconds);
      Ref<ICalTime> end(i_cal_time_clone(start.get()));
      i_cal_time_set_date(end.get(), moved.year, moved.month, moved.day);
      if (!allDay) i_cal_time_set_time(end.get(), moved.hour, moved.minute, moved.second);
      endDate = instantOf(moved, i_cal_timezone_get_utc_offset(zoneOf(end.get()), end.get(), &daylight));
    } else {
      endDate = startDate;
    }
  } else if (endProperty) {
    Ref<ICalTime> end(
        zonedTime(endProperty.get(), i_cal_property_get_dtend(endProperty.get()), client, cancellable));
    endDate = instantOf(end.get());
  } else {
    // None: a day for a date, no time at all for a time.
    endDate = allDay ? dayAfter() : startDate;
  }
  // An end that does not come after the start: a day for a date, none for a time.
  if (startDate && endDate && *endDate <= *startDate) endDate = allDay ? dayAfter() : startDate;
  addInstance(component, startDate, endDate, allDay, into.rid, into);
}

// The RECURRENCE-ID of a component that moves one instance of a recurring event.
Ref<ICalTime> recurrenceId(ICalComponent* component) {
  Ref<ICalProperty> property(i_cal_component_get_first_property(component, I_CAL_RECURRENCEID_PROPERTY));
  if (!property) return nullptr;
  Ref<ICalTime> time(i_cal_component_get_recurrenceid(component));
  if (!time || i_cal_time_is_null_time(time.get())) return nullptr;
  return time;
}

// The instances of one calendar's events in the range: every event that occurs in it, each
// recurring one expanded, with its moved instances in place of the ones they replace.
bool calendarInstances(ECalClient* client, Instant from, Instant to, Collect base,
                       GCancellable* cancellable) {
  Text query(serverRange(from, to));
  GSList* components = nullptr;
  GError* error = nullptr;
  if (!e_cal_client_get_object_list_sync(client, query.get(), &components, cancellable, &error)) {
    g_clear_error(&error);
    return false;
  }
  // The query's (has-recurrences?) gives every moved instance with the recurring events,
  // whichever instances lie in the range, so no event needs asking for its own.
  // Should a server give a moved instance twice, once is enough.
  std::set<std::pair<std::string, std::string>> seen;
  for (GSList* item = components; item;) {
    GSList* next = item->next;
    auto* component = static_cast<ICalComponent*>(item->data);
    if (Ref<ICalTime> rid = recurrenceId(component)) {
      const char* uid = i_cal_component_get_uid(component);
      Text text(i_cal_time_as_ical_string(rid.get()));
      if (!seen.emplace(uid ? uid : "", text ? text.get() : "").second) {
        g_object_unref(component);
        components = g_slist_delete_link(components, item);
      }
    }
    item = next;
  }
  // The instants of the instances that moved, by event; a moved one's RECURRENCE-ID is in the
  // zone of the event it belongs to, resolved like any other time.
  std::map<std::string, std::set<Instant>> replaced;
  for (GSList* item = components; item; item = item->next) {
    auto* component = static_cast<ICalComponent*>(item->data);
    const char* uid = i_cal_component_get_uid(component);
    if (!uid) continue;
    if (Ref<ICalTime> rid = recurrenceId(component)) {
      if (!i_cal_time_get_timezone(rid.get()) && !i_cal_time_is_date(rid.get())) {
        Ref<ICalProperty> property(
            i_cal_component_get_first_property(component, I_CAL_RECURRENCEID_PROPERTY));
        Text tzid(property ? i_cal_property_get_parameter_as_string(property.get(), "TZID") : nullptr);
        if (tzid) {
          if (ICalTimezone* zone = e_cal_client_tzlookup_cb(tzid.get(), client, cancellable, nullptr))
            i_cal_time_set_timezone(rid.get(), zone);
        }
      }
      if (std::optional<Instant> at = instantOf(rid.get())) replaced[uid].insert(*at);
    }
  }
  // The library compares dates by the days of the range in UTC: it expands a day further on
  // each side, and each instance is held against the exact range as it comes.
  const ServerWindow window = serverWindow(from, to);
  Ref<ICalTime> start(
      i_cal_time_new_from_timet_with_zone(window.from, FALSE, i_cal_timezone_get_utc_timezone()));
  Ref<ICalTime> end(i_cal_time_new_from_timet_with_zone(window.to, FALSE, i_cal_timezone_get_utc_timezone()));
  bool complete = true;
  for (GSList* item = components; item && complete && base.events->size() < moduleSeams().instanceLimit;
       item = item->next) {
    auto* component = static_cast<ICalComponent*>(item->data);
    if (i_cal_component_isa(component) != I_CAL_VEVENT_COMPONENT) continue;
    Collect into = base;
    const char* uid = i_cal_component_get_uid(component);
    if (Ref<ICalTime> rid = recurrenceId(component)) {
      into.kind = Collect::detached;
      Text text(i_cal_time_as_ical_string(rid.get()));
      if (text) into.rid = std::string(text.get());
    } else if (e_cal_util_component_has_recurrences(component)) {
      into.kind = Collect::recurring;
      if (uid) {
        auto found = replaced.find(uid);
        if (found != replaced.end()) into.replaced = &found->second;
      }
    }
    if (into.kind != Collect::recurring && !e_cal_util_component_has_recurrences(component)) {
      singleInstance(component, client, cancellable, into);
      continue;
    }
    complete = e_cal_recur_generate_instances_sync(component, start.get(), end.get(), collectInstance, &into,
                                                   e_cal_client_tzlookup_cb, client, localZone(), cancellable,
                                                   &error) ||
               !g_cancellable_is_cancelled(cancellable);
    g_clear_error(&error);
  }
  g_slist_free_full(components, g_object_unref);
  return complete;
}

std::vector<Event> queryEvents(Instant from, Instant to) {
  std::vector<Event> events;
  if (!(from < to)) return events;
  // Within the years that the calendar's time type holds.
  from = std::max(from, 0.0);
  to = std::min(to, 253402300799.0);  // 9999-12-31T23:59:59Z
  if (!(from < to)) return events;
  PrivateContext context;
  Ref<ESourceRegistry> registry = sharedRegistry();
  if (!registry) return events;
  if (const gulong holds = moduleSeams().queryHoldsMs) g_usleep(holds * 1000);
  const Identities identities(registry.get());
  const auto started = std::chrono::steady_clock::now();
  for (const Ref<ESource>& source : enabledCalendars(registry.get())) {
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (spent >= querySeconds) break;
    Deadline deadline(std::min(calendarSeconds, querySeconds - spent));
    Ref<ECalClient> client = connectCalendar(source.get(), deadline.get());
    if (!client) continue;
    e_cal_client_set_default_timezone(client.get(), localZone());
    const Calendar calendar = calendarOf(source.get());
    const std::set<std::string> mine = userAddresses(client.get(), source.get(), identities, deadline.get());
    std::vector<Event> found;
    Collect into{&calendar, &mine, from, to, &found, Collect::single, std::nullopt, nullptr};
    // A calendar cut short by its deadline gives nothing rather than a part.
    if (!calendarInstances(client.get(), from, to, into, deadline.get()) || deadline.expired()) continue;
    for (Event& event : found) events.push_back(std::move(event));
  }
  return events;
}

class EdsStore final : public CalendarStore {
 public:
  void requestFullAccess(AccessCompletion completion) override {
    // Nothing to ask the user: the answer is the status, at once.
    if (registryAnswers()) {
      completion(true, std::nullopt);
    } else {
      completion(false, std::string("no calendar server answers on the session bus"));
    }
  }
  std::vector<Event> events(Instant from, Instant to) override { return queryEvents(from, to); }
  void refreshSourcesIfNecessary() override { refreshCalendars(); }
};

class EdsService final : public CalendarService {
 public:
  long authorizationStatus() override { return registryAnswers() ? fullAccess : restricted; }
  std::unique_ptr<CalendarStore> newStore() override { return std::make_unique<EdsStore>(); }
  void onChange(std::function<void()> handler) override { addChangeHandler(std::move(handler)); }
  void watchWindow(Instant from, Instant to) override { watchCalendarWindow(from, to); }
};

}  // namespace
}  // namespace platform

extern "C" __attribute__((visibility("default"))) platform::CalendarService* kavri_calendar_eds_service() {
  static platform::EdsService service;
  return &service;
}
