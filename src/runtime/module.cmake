# Platform libraries of the compute runtime: the system log and the task
# runtime are linked as on the device; the property library is opened at run
# time from /vendor/lib64/. XmlConfig hands out tinyxml2 elements, so users
# of the library link tinyxml2 too.
target_link_libraries(quilex PUBLIC hilog vqf tinyxml2::tinyxml2)
