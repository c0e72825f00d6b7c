-- ardour7-lua automate_session.lua <dir> <name> <parameter index> <from> <to> <start s> <end s>
-- Automates one parameter of the first track's first plug-in (normalised values):
-- from `from` at `start` seconds in a straight line to `to` at `end` seconds.
local s = load_session (arg[1], arg[2])
assert (s, "could not load the session")
local index, from, to = tonumber (arg[3]), tonumber (arg[4]), tonumber (arg[5])
local rate = s:nominal_sample_rate ()
local startAt, endAt = math.floor (tonumber (arg[6]) * rate), math.floor (tonumber (arg[7]) * rate)
local route = s:route_by_name ("click")
assert (not route:isnil (), "no track named click")
local al, cl, pd = ARDOUR.LuaAPI.plugin_automation (route:nth_plugin (0), index)
assert (not al:isnil (), "the parameter cannot be automated")
cl:add (Temporal.timepos_t (startAt), from, false, true)
cl:add (Temporal.timepos_t (endAt), to, false, true)
-- Played back: the list belongs to one of the insert's controls; lists without
-- events play nothing.
local insert = route:nth_plugin (0):to_insert ()
for c = 0, insert:plugin (0):parameter_count () do
  local ac = insert:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, c), false)
  if not ac:isnil () then
    ac:set_automation_state (ARDOUR.AutoState.Play)
  end
end
s:save_state ("")
print ("session automated")
close_session ()
