# Platform libraries of the compute runtime: the system log and the task
# runtime are linked as on the device; the property library is opened at run
# time from /vendor/lib64/.
target_link_libraries(quilex PUBLIC hilog)
