#ifndef NAUVIX_SLOT_CALL_H
#define NAUVIX_SLOT_CALL_H

/* Body of an interface wrapper: checks the instance (GLib's warning names
 * the wrapper), then calls the slot with the arguments unchanged or gives
 * `empty` when the object leaves the slot empty. */
#define NAUVIX_SLOT_CALL(is_instance, get_iface, object, slot, empty, ...)      \
  G_STMT_START                                                                 \
  {                                                                            \
    g_return_val_if_fail (is_instance (object), empty);                        \
    auto *iface_ = get_iface (object);                                         \
    return iface_->slot != NULL ? iface_->slot (object, ##__VA_ARGS__) : empty; \
  }                                                                            \
  G_STMT_END

#endif /* NAUVIX_SLOT_CALL_H */
