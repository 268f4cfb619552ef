-- Corvane Lumeport: one "Corvane Lumeport" in every camera list.
--
-- The camera extension writes the virtual camera into a v4l2loopback
-- device of the same name, for the programs that read only /dev/video*.
-- PipeWire's V4L2 monitor would publish that device as a second camera,
-- "Corvane Lumeport (V4L2)", beside the extension's own: this rule keeps it
-- out. It matches only a loopback device of that card name; every other
-- V4L2 device stays as it is.
--
-- WirePlumber 0.4 reads this from main.lua.d, after 50-v4l2-config.lua has
-- set up v4l2_monitor.rules and before 90-enable-all.lua starts the
-- monitor. The monitor sees the device's capability keys on the node it
-- would create, where node.disabled keeps it from being created;
-- device.disabled covers a monitor that reports them for the device too.
-- An error in a configuration fragment would stop WirePlumber as a whole:
-- the rule is added only where the table is as expected, under pcall.
-- WirePlumber's log functions do not exist yet while the configuration
-- runs; a failure is printed to its output, which goes to the same log.
local ok, problem = pcall (function ()
  if v4l2_monitor and type (v4l2_monitor.rules) == "table" then
    table.insert (v4l2_monitor.rules, {
      matches = {
        {
          { "api.v4l2.cap.driver", "equals", "v4l2 loopback" },
          { "api.v4l2.cap.card", "equals", "Corvane Lumeport" },
        },
      },
      apply_properties = {
        ["device.disabled"] = true,
        ["node.disabled"] = true,
      },
    })
  end
end)
if not ok then
  print ("Corvane Lumeport: V4L2 rule not added: " .. tostring (problem))
end
