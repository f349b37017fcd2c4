#include "trellivo/link/event_from_activity.h"

namespace trellivo::link {

TRVX::Event event_from_activity(const QARTA::Window_info& activity) {
  TRVX::Event event;
  event.Timestamp_s = activity.Timestamp;
  event.Duration_s = activity.Duration;
  event.End_s = activity.Timestamp + activity.Duration;
  event.Object_type = activity_object_type;
  // The wire field has 16 bits: the category number is taken modulo 65536.
  event.App_cat_nb = static_cast<std::uint16_t>(activity.App_cat_nb);
  if (activity.Owner) event.App_name = activity.Owner->Name;
  event.URL = activity.URL;
  event.Doc_name = activity.Curated_title;
  return event;
}

TRVX::Event event_to_send(const QARTA::Window_info& activity) {
  TRVX::Event event = event_from_activity(activity);
  if (event.Duration_s < 0) {
    event.Duration_s = 0;
    event.End_s = event.Timestamp_s;
  }
  return event;
}

}  // namespace trellivo::link
