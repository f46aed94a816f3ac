# The plug-ins, and those the 32-bit build does not make.
set(PLUGINS
    prolong_fixed prolong_grow local_inverse_sum cpoint_select prune_links diagonal_fit
    secular_roots strong_peak col_dots write_levels write_sparse write_dense read_dense
    read_triplets galerkin_product jacobi_cg coarse_points strength_graph gram_pattern
    constraint_multipliers)
set(PLUGINS_NOT_X86 prune_links col_dots)

# The plug-ins of this flavour whose gateway exists.
set(FLAVOUR_PLUGINS "")
foreach(p IN LISTS PLUGINS)
  if(FLAVOUR STREQUAL "x86" AND p IN_LIST PLUGINS_NOT_X86)
    continue()
  endif()
  if(EXISTS "${PROJECT_SOURCE_DIR}/gateways/${p}.cpp")
    list(APPEND FLAVOUR_PLUGINS ${p})
  endif()
endforeach()
