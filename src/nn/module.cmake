# The NPU engines link the NN model runtime as the device does.
target_link_libraries(quilex PUBLIC nnx)
