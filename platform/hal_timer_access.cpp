#include "platform/hal_timer_access.h"

#include "zavt/timer_service.h"

void HAL_TIMER_SetValue(uint32_t* timer, uint32_t value) {
  if (timer == nullptr) return;
  // Tells the service a new count starts now, before the word holds it.
  HAL_Timer_GetType(timer, value);
  HAL_Timer_Word_Write(timer, value);
}

uint32_t HAL_TIMER_GetValue(uint32_t* timer) { return HAL_Timer_Word_Read(timer); }
