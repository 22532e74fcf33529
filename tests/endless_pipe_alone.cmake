set_tests_properties(InputRefusal.EndlessBytesOnAPipeStopAtTheLimit PROPERTIES
                     RUN_SERIAL TRUE TIMEOUT 900)
